/*
 * Checks how assemble_engine_result cuts each section to max_rows and names its columns from the
 * key and the compared columns, and how write_export_files turns the result into added.csv,
 * removed.csv and changed.csv. The export always receives every row, even after the report section
 * is cut. The tests also cover the CSV quoting rules and the errors returned when the export
 * folder or one of its files cannot be written.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "diff/engine_result.h"
#include "output/export_csv.h"
#include "temp_dir.h"

using namespace quorvex;

namespace {

// Wraps each optional string as a text cell, so a null stays distinct from an empty string.
ReportRow text_row(std::vector<std::optional<std::string>> cells) {
    ReportRow row;
    for (auto& c : cells) row.push_back(ReportCell::text(c));
    return row;
}

class Assembly : public testing::Test {
protected:
    TempDir temp_;
    // Each test gets a fresh temporary folder, whose path is bound once the TempDir exists.
    const std::filesystem::path& dir_ = temp_.path();
};

TEST_F(Assembly, CutsAfterExportingEverything) {
    EngineSettings s;
    s.key = {"id"};
    s.max_rows = 2;
    s.exporting = true;
    DiffRows diff;
    // Three added rows with max_rows 2 leave 2 in the section, marked truncated, while added.csv
    // still holds all 3. The two removed rows equal max_rows and are not cut. Missing y cells are
    // written empty. Fields holding a comma, a quote, a line feed or a CR are quoted, with inner
    // quotes doubled. A null key is written as nothing. changed.csv gives each compared column an
    // A value and a B value, then the names of the changed columns.
    diff.added = {text_row({"1", "x"}), text_row({"2", "a,b"}), text_row({"3", "say \"hi\""})};
    diff.removed = {text_row({"4", "line\nbreak"}), text_row({std::nullopt, "cr\r"})};
    ReportRow changed = {ReportCell::text("5"), ReportCell::changes({ChangedCell{"a", "b", 0}})};
    diff.changed = {changed};
    diff.changed_a = {{"5", "a", "same"}};
    diff.changed_b = {{"5", "b", "same"}};
    diff.counts.added = 3;
    auto r =
        assemble_engine_result(ContractBlock{}, diff, RowTable{{"id", "count"}, {}, false}, RowTable{}, s, {"x", "y"});
    ASSERT_TRUE(r) << r.error().message;
    auto written = write_export_files((dir_ / "deep/out").string(), *r);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(r->added.rows.size(), 2u);
    EXPECT_TRUE(r->added.truncated);
    EXPECT_EQ(r->added.columns, (std::vector<std::string>{"id", "x", "y"}));
    EXPECT_FALSE(r->removed.truncated);  // exactly max_rows rows
    EXPECT_EQ(r->changed.columns, std::vector<std::string>{"id"});
    EXPECT_EQ(r->dup_a.columns, (std::vector<std::string>{"id", "count"}));
    EXPECT_EQ(r->counts.added, 3u);
    EXPECT_EQ(read_file(dir_ / "deep/out/added.csv"), "id,x,y\n1,x,\n2,\"a,b\",\n3,\"say \"\"hi\"\"\",\n");
    EXPECT_EQ(read_file(dir_ / "deep/out/removed.csv"), "id,x,y\n4,\"line\nbreak\",\n,\"cr\r\",\n");
    EXPECT_EQ(read_file(dir_ / "deep/out/changed.csv"), "id,x (A),x (B),y (A),y (B),changed_columns\n5,a,b,same,same,x\n");
}

TEST_F(Assembly, SingleEmptyFieldAndFailures) {
    // A one-column row with a null cell is written as "" so it does not become a blank line, and "
    // x " keeps its spaces unquoted. Sections with no rows still get their header line. An export
    // dir that is a file fails before anything is written, and a folder standing where added.csv
    // should go fails with the system's error text.
    EngineSettings s;
    s.key = {"id"};
    s.exporting = true;
    DiffRows diff;
    diff.added = {text_row({std::nullopt}), text_row({" x "})};
    auto assembled = assemble_engine_result({}, diff, {}, {}, s, {});
    ASSERT_TRUE(assembled);
    ASSERT_TRUE(write_export_files(dir_.string(), *assembled));
    EXPECT_EQ(read_file(dir_ / "added.csv"), "id\n\"\"\n x \n");
    EXPECT_EQ(read_file(dir_ / "changed.csv"), "id,changed_columns\n");
    EXPECT_EQ(read_file(dir_ / "removed.csv"), "id\n");

    std::ofstream(dir_ / "file") << "x";
    auto empty = assemble_engine_result({}, DiffRows{}, {}, {}, s, {});
    ASSERT_TRUE(empty);
    auto r = write_export_files((dir_ / "file").string(), *empty);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "--export-dir " + (dir_ / "file").string() + " is a file, not a folder");

    std::filesystem::create_directories(dir_ / "ro/added.csv");
    auto w = write_export_files((dir_ / "ro").string(), *empty);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message, "cannot write " + (dir_ / "ro/added.csv").string() + ": Is a directory");
}

}  // namespace
