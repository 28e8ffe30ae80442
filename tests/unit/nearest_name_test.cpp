/*
 * Tests the edit distance between names and the list of close names offered for a given name,
 * nearest first and with far names left out, plus the check that tells a white-space difference
 * apart from a letter-case one.
 */
#include "base/nearest_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quorvex;

namespace {

TEST(NearestName, EditDistance) {
    EXPECT_EQ(edit_distance("", ""), 0u);
    EXPECT_EQ(edit_distance("key", "keys"), 1u);
    EXPECT_EQ(edit_distance("tolerence", "tolerance"), 1u);
    EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
    EXPECT_EQ(edit_distance("", "abc"), 3u);
}

TEST(NearestName, NearestFirstAndFarNamesLeftOut) {
    const std::vector<std::string> names = {"price", "ID", "id ", "name", "x", "region"};
    EXPECT_EQ(nearest_names("id", names), (std::vector<std::string>{"ID", "id "}));
    EXPECT_EQ(nearest_names("nmae", names), std::vector<std::string>{"name"});
    EXPECT_EQ(nearest_names("prices", names), std::vector<std::string>{"price"});
    // "x" is one edit from "y" yet is left out, so a single edit is not near enough for a
    // one-letter name.
    EXPECT_EQ(nearest_names("y", names), std::vector<std::string>{});
    EXPECT_EQ(nearest_names("zzzzzz", names), std::vector<std::string>{});
    EXPECT_EQ(nearest_names("id", names, 1), std::vector<std::string>{"ID"});
    EXPECT_TRUE(names_differ_by_white_space("id", "id "));
    EXPECT_FALSE(names_differ_by_white_space("id", "ID"));
    EXPECT_FALSE(names_differ_by_white_space("id", "id"));
    // Names that are not UTF-8 are compared as bytes.
    EXPECT_EQ(nearest_names("ab\xff", std::vector<std::string>{"ab\xfe"}), std::vector<std::string>{"ab\xfe"});
}

}  // namespace
