// The split of a text input into part files, read a window at a time: however
// small the windows and however many workers read them, each part file, its row
// count, the read notes and the NDJSON names the rows add are those of the split
// that reads the whole text in one round.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/partitioned/part_file.h"
#include "engine/partitioned/partition_pass.h"
#include "engine/sortmerge/scratch_folder.h"
#include "input/json_column_union.h"
#include "input/json_row_scan.h"
#include "input/open_input.h"
#include "temp_dir.h"

namespace quorvex {
namespace {

struct SplitOutcome {
    std::vector<std::string> parts;  // each part file's bytes
    std::vector<uint64_t> rows;
    InputReadNotes notes;
    std::vector<std::string> columns;  // the header, with the names the rows add
};

SplitOutcome split(const TempDir& dir, const std::string& path, uint64_t round_bytes, uint64_t threads,
                   uint64_t writeback_step = 0) {
    TextInput input = std::get<TextInput>(open_input(path, std::nullopt).value());
    const std::vector<std::string> key{"id"};
    const ValueRules rules;
    const KnownJsonNames known = make_known_json_names(input.header);
    SplitRequest request{&key, &rules, 3, threads, round_bytes, 0};
    request.writeback_step = writeback_step;
    if (input.slab.mode() == EscapeMode::Json) request.known_json_names = &known;
    request.path = &path;
    SpillDirGuard scratch = create_spill_dir(dir.path().string()).value();
    SideFolder folder = scratch.create_side("a").value();
    auto side = split_text_side(input, request, folder);
    EXPECT_TRUE(side.has_value()) << (side ? "" : side.error().message);
    SplitOutcome out;
    if (!side) return out;
    for (const SidePart& part : side->parts) {
        out.parts.push_back(read_file(part.path));
        out.rows.push_back(part.rows);
    }
    out.notes = side->notes;
    out.columns = input.header;
    append_json_names(out.columns, side->json_names);
    return out;
}

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

struct TextCase {
    const char* name;
    const char* file;
    std::string text;
};

std::vector<TextCase> text_cases() {
    std::string csv = "id,name,note\r\n";
    std::string ndjson;
    for (int i = 0; i < 60; ++i) {
        const std::string id = "k" + std::to_string(i % 47);  // some keys repeat
        // Quoted fields that hold line ends and delimiters, a row far longer than
        // the small windows, CRLF line ends, blank lines, a short row, bytes that
        // are not UTF-8.
        csv += id + ",\"multi\nline, " + std::to_string(i) + "\"," + (i == 20 ? repeated("long ", 80) : "n") + "\r\n";
        if (i % 13 == 0) csv += "\r\n\n";
        if (i == 31) csv += id + ",short\n";
        if (i == 40) csv += id + ",bad \xff byte,x\n";
        ndjson += "{\"id\":\"" + id + "\",\"v\":" + std::to_string(i);
        if (i == 17) ndjson += ",\"late\":\"a\\\"b\\nc\"";  // a name that only later rows hold
        if (i == 45) ndjson += ",\"n\\u00e9\":1,\"late\":2";
        if (i == 25) ndjson += ",\"text\":\"" + repeated("x\\\"", 60) + "\"";
        ndjson += "}\n";
        if (i % 11 == 0) ndjson += "  \n";
        if (i == 33) ndjson += "[1,2]\n";
    }
    csv += "k9,\"last row without a line end\",z";
    return {{"csv", "a.csv", csv}, {"ndjson", "a.ndjson", ndjson}};
}

TEST(PartitionPass, WindowsOfAnySizeSplitAsOneRound) {
    for (const TextCase& c : text_cases()) {
        TempDir dir;
        const std::string path = dir.write(c.file, c.text);
        const SplitOutcome whole = split(dir, path, uint64_t{1} << 30, 1);
        uint64_t rows = 0;
        for (uint64_t n : whole.rows) rows += n;
        ASSERT_GT(rows, 60u) << c.name;
        for (uint64_t round : {1, 2, 7, 64, 150, 333, 4096})
            for (uint64_t threads : {1, 3, 8}) {
                SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round) + " threads " +
                             std::to_string(threads));
                const SplitOutcome windows = split(dir, path, round, threads);
                EXPECT_EQ(windows.parts, whole.parts);
                EXPECT_EQ(windows.rows, whole.rows);
                EXPECT_EQ(windows.notes, whole.notes);
                EXPECT_EQ(windows.columns, whole.columns);
            }
    }
}

// Part files written back as they are written (under a memory cgroup) hold the
// same bytes, whatever the step.
TEST(PartitionPass, PartFilesWrittenBackStepByStepHoldTheSameBytes) {
    for (const TextCase& c : text_cases()) {
        TempDir dir;
        const std::string path = dir.write(c.file, c.text);
        const SplitOutcome whole = split(dir, path, uint64_t{1} << 30, 1);
        for (uint64_t step : {1, 5, 4096, 65536})
            for (uint64_t round : {7, 4096}) {
                SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step) + " round " + std::to_string(round));
                const SplitOutcome paced = split(dir, path, round, 3, step);
                EXPECT_EQ(paced.parts, whole.parts);
                EXPECT_EQ(paced.rows, whole.rows);
            }
    }
    EXPECT_EQ(writeback_step_for(16u << 20, 20), 104857u);  // an eighth of the budget over the files
    EXPECT_EQ(writeback_step_for(1u << 20, 64), 65536u);    // never below 64 KiB
    EXPECT_EQ(writeback_step_for(1u << 20, 0), 131072u);
}

TEST(PartitionPass, NdjsonRowsAddTheNamesBeyondTheFirstRowsInTheirOrder) {
    const TextCase ndjson = text_cases()[1];
    TempDir dir;
    const SplitOutcome split_side = split(dir, dir.write(ndjson.file, ndjson.text), 50, 4);
    EXPECT_EQ(split_side.columns, (std::vector<std::string>{"id", "v", "late", "text", "n\xc3\xa9"}));
    EXPECT_EQ(split_side.notes.non_object_lines.rows, 1u);
}

}  // namespace
}  // namespace quorvex
