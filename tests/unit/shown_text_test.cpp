// The text a report shows for stored bytes: invalid UTF-8 repaired with U+FFFD,
// the same whether the bytes are borrowed (repair_utf8) or owned and repaired in
// place (repair_utf8_in_place).
#include <gtest/gtest.h>

#include <string>

#include "base/unicode.h"

using namespace quorvex;

TEST(ShownText, RepairOfBorrowedAndOwnedBytesAgree) {
    struct Case {
        std::string bytes;
        std::string shown;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"ok \xC3\xA9", "ok \xC3\xA9"},
        {"\xFF", "\xEF\xBF\xBD"},
        {"\xFF"
         "abc",
         "\xEF\xBF\xBD"
         "abc"},
        {"abc\xC3", "abc\xEF\xBF\xBD"},
        {"a\xED\xA0\x80z", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},
        {"\xC3\xA9\xF0\x9F\x98"
         "x\xF0\x9F\x98\x80",
         "\xC3\xA9\xEF\xBF\xBDx\xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(repair_utf8(c.bytes), c.shown) << c.bytes;
        std::string owned = c.bytes;
        repair_utf8_in_place(owned);
        EXPECT_EQ(owned, c.shown) << c.bytes;
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.shown) << c.bytes;
    }
}

TEST(ShownText, ValidOwnedTextKeepsItsBuffer) {
    std::string text(64, 'x');
    const char* before = text.data();
    repair_utf8_in_place(text);
    EXPECT_EQ(text.data(), before);
}
