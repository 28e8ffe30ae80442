// The sort-merge engine's runs: the row encoding and run file bytes, damaged run
// files, the batch limit, spilling a side, the private scratch folder, the merge
// order under a bounded fan-in, and the duplicate collector against a full sort.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cli/environment_switches.h"
#include "diff/duplicate_section.h"
#include "engine/sortmerge/batch_limit.h"
#include "engine/sortmerge/duplicate_collector.h"
#include "engine/sortmerge/run_file.h"
#include "engine/sortmerge/run_merger.h"
#include "engine/sortmerge/scratch_folder.h"
#include "engine/sortmerge/spill_runs.h"
#include "env_scope.h"
#include "temp_dir.h"

using namespace quorvex;
namespace fs = std::filesystem;

namespace {

// Concatenates each cell's encoding in order; a row is nothing but its cells, with no count or
// terminator, so readers are given the row width.
std::string encode(const std::vector<StoredCell>& cells) {
    std::string out;
    for (const auto& cell : cells) append_encoded_cell(out, cell);
    return out;
}

// Decodes cells until the cursor has used the whole string; the round trips in RowEncodingBytes
// rely on decode undoing encode.
std::vector<StoredCell> decode(std::string_view row) {
    std::vector<StoredCell> cells;
    CellCursor cursor(row);
    while (!cursor.done()) cells.push_back(cursor.next());
    return cells;
}

// Throws instead of asserting so it can be used in initialisers; gtest reports the exception as a
// test failure.
SpillDirGuard make_scratch(const TempDir& dir) {
    auto guard = create_spill_dir_in(dir.path().string());
    if (!guard) throw std::runtime_error(guard.error().message);
    return std::move(*guard);
}

SideFolder make_side(const SpillDirGuard& scratch, std::string_view name) {
    auto side = scratch.create_side(name);
    if (!side) throw std::runtime_error(side.error().message);
    return std::move(*side);
}

// Writes rows as run `number` of the folder.
void write_run(const SideFolder& side, uint64_t number, const std::vector<std::string>& rows) {
    // An ASSERT in a void helper only leaves the helper, so a failure here is reported but the
    // calling test carries on.
    auto writer = RunWriter::create(side, number);
    ASSERT_TRUE(writer) << writer.error().message;
    for (const auto& row : rows) ASSERT_TRUE(writer->write_row(row));
    ASSERT_TRUE(writer->finish());
}

// Puts raw bytes into run file `number`, as outside damage would.
void put_run_bytes(const SideFolder& side, uint64_t number, const std::string& bytes) {
    // Writes bytes straight to the path RunReader::open will read, bypassing RunWriter.
    std::ofstream(side.path() + "/" + SideFolder::run_name(number), std::ios::binary) << bytes;
}

// Every row of a run, or the error that ended the reading.
struct ReadBack {
    // Rows read before the stop, kept even when an error ends the reading.
    std::vector<std::string> rows;
    // Empty when the run ended cleanly.
    std::string error;
};

// read_row fills row and returns an expected bool: an error stops with the rows so far, false is
// the clean end; width is the number of cells in a row.
ReadBack read_run(const SideFolder& side, uint64_t number, uint64_t width) {
    ReadBack out;
    auto reader = RunReader::open(side, number);
    if (!reader) return {{}, reader.error().message};
    std::string row;
    uint64_t key_bytes = 0;
    for (;;) {
        auto more = reader->read_row(row, width, 1, key_bytes);
        if (!more) return {out.rows, more.error().message};
        if (!*more) return out;
        out.rows.push_back(row);
    }
}

// lstat reports a link as itself rather than its target; only the permission bits are returned, to
// compare with 0700 and 0600.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Sets an environment variable for one scope.
TEST(SortMergeRuns, RowEncodingBytes) {
    // A null, then the text abc: five bytes.
    EXPECT_EQ(encode({std::nullopt, "abc"}), std::string("\x00\x04"
                                                         "abc",
                                                         5));
    // A length byte holds the text's length plus one, with 0 for null: the empty text is the
    // single byte 1, and abc is 4 followed by abc.
    EXPECT_EQ(encode({""}), "\x01");
    const std::string long_text(127, 'x');
    // 127 bytes give the length value 128, which takes two varint bytes, 0x80 and then 0x01, low
    // seven bits first; 2 + 127 = 129 bytes in all.
    EXPECT_EQ(encode({long_text}).substr(0, 2), "\x80\x01");
    EXPECT_EQ(encode({long_text}).size(), 129u);
    const std::vector<StoredCell> cells = {std::nullopt, "", "a", long_text, std::string_view("\0\xff", 2)};
    // A round trip through every kind of cell, including a text holding a zero byte and 0xff.
    EXPECT_EQ(decode(encode(cells)), cells);
    // The same key exactly when the encoded key cells are the same bytes.
    EXPECT_NE(encode({std::nullopt}), encode({""}));
    // The length bytes keep cell boundaries, so ab|c and a|bc do not encode alike.
    EXPECT_NE(encode({"ab", "c"}), encode({"a", "bc"}));
}

TEST(SortMergeRuns, KeyOrderOfEncodedRows) {
    // Texts as unsigned bytes, the shorter first, a text before a null; the
    // prefixes agree with the full comparison wherever they differ.
    const std::vector<std::vector<StoredCell>> ordered = {{"", "z"},
                                                          {"\x01", ""},
                                                          {"a", std::nullopt},
                                                          {"ab", "a"},
                                                          {"ab", "b"},
                                                          {"ab", std::nullopt},
                                                          {"abcdefghijklmno", "a"},
                                                          {"abcdefghijklmnoA", "a"},
                                                          {"abcdefghijklmnoB", "a"},
                                                          {"abcdefghijklmnp", "a"},
                                                          {"\xc3\xa9", "a"},
                                                          {"\xff", "a"},
                                                          {std::nullopt, "a"},
                                                          {std::nullopt, std::nullopt}};
    for (size_t i = 0; i < ordered.size(); ++i) {
        for (size_t j = 0; j < ordered.size(); ++j) {
            SCOPED_TRACE(testing::Message() << i << " " << j);
            const std::string a = encode(ordered[i]), b = encode(ordered[j]);
            // Each RunRow carries the encoded row, the length of its first two cells and a sort
            // prefix of them, the form compare_run_rows takes.
            const RunRow ra{a, encoded_cells_length(a, 2), key_sort_prefix(a, 2)};
            const RunRow rb{b, encoded_cells_length(b, 2), key_sort_prefix(b, 2)};
            // Rows are listed in the expected order, so for every pair, each row against itself
            // included, the index order is the expected comparison.
            const int expected = i < j ? -1 : i > j ? 1 : 0;
            EXPECT_EQ(compare_encoded_keys(a, b, 2), expected);
            EXPECT_EQ(compare_run_rows(ra, rb, 2), expected);
            // A prefix tie leaves the order to the full comparison, so only differing prefixes are
            // checked against it.
            if (ra.prefix != rb.prefix) {
                EXPECT_EQ(ra.prefix < rb.prefix, i < j);
            }
            // same_run_key holds only for the identical row, so a null and an empty text are
            // different keys.
            EXPECT_EQ(same_run_key(ra, rb), i == j);
        }
    }
}

TEST(SortMergeRuns, RunFilesHoldTheRowsAsWritten) {
    TempDir dir;
    SpillDirGuard scratch = make_scratch(dir);
    SideFolder side = make_side(scratch, "a");
    const std::string big(200000, 'q');  // larger than the write buffer
    const std::vector<std::string> rows = {encode({std::nullopt, "abc"}), encode({"\xff\xfe", ""}), encode({"k", big}),
                                           encode({"", std::nullopt})};
    write_run(side, 0, rows);
    std::string all;
    for (const auto& row : rows) all += row;
    // The run file is exactly the rows' bytes back to back, with nothing before, between or after
    // them.
    EXPECT_EQ(read_file(side.path() + "/run-0.bin"), all);
    // Read back as bytes: invalid UTF-8 is no error.
    ReadBack back = read_run(side, 0, 2);
    EXPECT_EQ(back.error, "");
    EXPECT_EQ(back.rows, rows);
}

TEST(SortMergeRuns, DamagedRunFiles) {
    TempDir dir;
    SpillDirGuard scratch = make_scratch(dir);
    SideFolder side = make_side(scratch, "a");
    // Each error names the run file: {} stands for its path.
    const std::string mid_row = "spilled run {} ended mid-row";
    const std::string not_varint = "corrupt spilled run {}: length is not a varint";
    struct Case {
        std::string name;
        std::string bytes;
        size_t rows;  // read before the error, or before the end
        std::string error;
    };
    // Lengths are base-128 varints, low seven bits first: ten bytes with the high bit set never
    // end and are not a varint, while nine and then the end run out mid-row; nine 0xff bytes carry
    // 63 one bits and 0x02 sets bit 64, past 64 bits. ff ff ff ff 0f is 2^32 - 1, far beyond the
    // three bytes left, and 84 80 80 00 is the value 4, a text of three bytes, so abc reads as one
    // row.
    const std::vector<Case> cases = {
        {"an empty run", "", 0, ""},
        {"ends right after a row",
         std::string("\x00\x04"
                     "abc",
                     5),
         1, ""},
        {"one byte short",
         std::string("\x00\x04"
                     "ab",
                     4),
         0, mid_row},
        {"ends before the second cell",
         std::string("\x00\x04"
                     "abc\x00",
                     6),
         1, mid_row},
        {"ends inside a length",
         std::string("\x00\x04"
                     "abc\x01\x80",
                     7),
         1, mid_row},
        {"ten length bytes with the high bit", std::string(10, '\xff'), 0, not_varint},
        {"nine of them, then the end", std::string(9, '\xff'), 0, mid_row},
        {"a length past 64 bits", std::string(9, '\xff') + "\x02", 0, not_varint},
        {"a length past the end of the file",
         "\x01\xff\xff\xff\xff\x0f"
         "abc",
         0, mid_row},
        {"a long non-minimal length is read as its value",
         std::string("\x01\x84\x80\x80\x00"
                     "abc",
                     8),
         1, ""},
        {"invalid UTF-8 is bytes like any other", std::string("\x01\x03\xff\xfe", 4), 1, ""},
    };
    // Each case gets its own run number, so no file is written over.
    uint64_t number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put_run_bytes(side, number, c.bytes);
        std::string error = c.error;
        // The expected error has the run file's path in place of {}.
        if (const size_t at = error.find("{}"); at != std::string::npos) error.replace(at, 2, side.run_path(number));
        ReadBack back = read_run(side, number++, 2);
        EXPECT_EQ(back.rows.size(), c.rows);
        EXPECT_EQ(back.error, error);
    }
    // A run read back holds its cells canonically encoded.
    put_run_bytes(side, number,
                  std::string("\x01\x84\x80\x80\x00"
                              "abc",
                              8));
    // The non-minimal length 84 80 80 00 comes back as the single byte 04, so rows read from a run
    // compare byte for byte with freshly encoded ones.
    EXPECT_EQ(read_run(side, number, 2).rows, std::vector<std::string>{encode({"", "abc"})});
}

TEST(SortMergeRuns, BatchLimit) {
    struct Case {
        std::optional<std::string> value;
        uint64_t limit;
    };
    // Only a whole positive decimal is taken, with blanks around it, one plus sign and leading
    // zeros allowed; zero, negative or doubled signs, trailing text, exponent notation, a
    // non-ASCII byte and 2^64, one above UINT64_MAX, all fall back to the default.
    const std::vector<Case> cases = {
        {std::nullopt, kDefaultBatchLimit},
        {"0", kDefaultBatchLimit},
        {"-5", kDefaultBatchLimit},
        {"12abc", kDefaultBatchLimit},
        {"", kDefaultBatchLimit},
        {"   ", kDefaultBatchLimit},
        {"+", kDefaultBatchLimit},
        {"++3", kDefaultBatchLimit},
        {"1e6", kDefaultBatchLimit},
        {"\xff", kDefaultBatchLimit},
        {"18446744073709551616", kDefaultBatchLimit},
        {" 42 ", 42},
        {"\t+7\n", 7},
        {"1", 1},
        {"0001", 1},
        {"18446744073709551615", UINT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        EnvScope env("QUORVEX_SORTMERGE_BATCH_BYTES", c.value);
        EngineSettings settings;
        read_engine_switches(settings);
        EXPECT_EQ(batch_limit(settings), c.limit);
    }
    // The default's value is pinned here as well, so a change to it shows.
    EXPECT_EQ(kDefaultBatchLimit, 33554432u);
}

using OwnedRow = std::vector<std::optional<std::string>>;

// Copies each decoded cell into an owned string, keeping null as nullopt, so whole rows compare
// with the expected list.
OwnedRow owned(const std::vector<StoredCell>& cells) {
    OwnedRow out;
    for (const auto& cell : cells) out.push_back(cell ? std::optional<std::string>(*cell) : std::nullopt);
    return out;
}

// The rows of a source, decoded, in the order it gives them.
std::vector<OwnedRow> drain(RunSource& source) {
    // peek gives the current row or nothing at the end; each row is copied before advance, which
    // must succeed every time.
    std::vector<OwnedRow> out;
    while (auto row = source.peek()) {
        out.push_back(owned(decode(row->bytes)));
        EXPECT_TRUE(source.advance());
    }
    return out;
}

TEST(SortMergeRuns, SpillingASide) {
    TempDir dir;
    // Keys b, a, b, a, a null key and a space: key order, equal keys in file
    // order, under any batch limit; the same rows from CSV and from NDJSON (a
    // missing member, a bare number, an escaped string, a blank line).
    const std::string csv = dir.write("a.csv", "id,v,w\nb,1,x\na,2,x\nb,3,x\na,4,x\n,5,x\n\" \",6,x\n");
    const std::string ndjson = dir.write("a.ndjson",
                                         "{\"id\":\"b\",\"v\":1,\"w\":\"x\"}\n{\"w\":\"x\",\"v\":\"2\",\"id\":\"a\"}\n"
                                         "{\"id\":\"\\u0062\",\"v\":3}\n\n{\"id\":\"a\",\"v\":\"4\"}\n"
                                         "{\"id\":null,\"v\":5}\n{\"id\":\" \",\"v\":\"6\"}\n");
    EngineSettings settings;
    settings.key = {"id"};
    // Each stored row keeps only the key id and the compared column v, so w never appears in the
    // drained rows.
    const std::vector<std::string> compared = {"v"};
    // The space sorts before a because 0x20 is below it, equal keys keep file order (2 before 4, 1
    // before 3) and the null key comes last.
    const std::vector<OwnedRow> expected = {{" ", "6"}, {"a", "2"}, {"a", "4"},
                                            {"b", "1"}, {"b", "3"}, {std::nullopt, "5"}};
    for (const std::string& path : {csv, ndjson}) {
        for (const char* limit : {"", "1", "250"}) {
            SCOPED_TRACE(path + " " + limit);
            // An empty string leaves the default limit, which six small rows never fill; 1 closes
            // a run after every record; 250 gives a count in between that the test does not pin.
            settings.sortmerge_batch_bytes = parse_batch_bytes(limit);
            auto input = open_sortmerge_side(path, settings);
            ASSERT_TRUE(input) << input.error().message;
            // input->ndjson is set exactly for the NDJSON file.
            EXPECT_EQ(input->ndjson.has_value(), path == ndjson);
            auto header = sortmerge_side_header(*input, settings);
            ASSERT_TRUE(header) << header.error().message;
            EXPECT_EQ(*header, (std::vector<std::string>{"id", "v", "w"}));
            // A fresh scratch folder for each case, since a side named a can be created only once
            // in a folder.
            SpillDirGuard scratch = make_scratch(dir);
            auto set = spill_side_to_runs(scratch, "a", *input, *header, settings.key, compared, {}, settings);
            ASSERT_TRUE(set) << set.error().message;
            // The blank NDJSON line is not a record, so both inputs give six rows.
            EXPECT_EQ(set->rows_read, 6u);
            const fs::path side = fs::path(scratch.path()) / "a";
            if (std::string(limit).empty()) {
                // Never full: no run file, the side is served from memory.
                EXPECT_TRUE(set->runs.empty());
                EXPECT_TRUE(names_in(side).empty());
            } else if (std::string(limit) == "1") {
                EXPECT_EQ(set->runs.size(), 6u);  // one run a record
                EXPECT_EQ(names_in(side).size(), 6u);
            }
            // Through a merge of two runs at a time where there are runs.
            auto source = open_run_source(std::move(*set), 2);
            ASSERT_TRUE(source) << source.error().message;
            // Whatever the limit and the input format, the drained rows are the same six in key
            // order.
            EXPECT_EQ(drain(**source), expected);
        }
    }
}

TEST(SortMergeRuns, MergeOrderUnderEveryFanIn) {
    TempDir dir;
    SpillDirGuard scratch = make_scratch(dir);
    SideFolder side = make_side(scratch, "a");
    // Twenty sorted runs of random keys from a small set; the second cell names
    // the run and the row, so that the order of equal keys shows.
    std::mt19937_64 rng(5);
    // Keys are listed in the engine's key order, empty text first, then by unsigned bytes, null
    // last, so sorting by index gives the expected merge order.
    const std::vector<StoredCell> keys = {"", "a", "ab", "b", "\xff", std::nullopt};
    std::vector<std::vector<std::string>> runs(20);
    std::vector<std::pair<size_t, std::string>> all;  // (key index, row) in file order
    for (size_t r = 0; r < runs.size(); ++r) {
        std::vector<std::pair<size_t, std::string>> rows;
        // Zero to five rows a run, so some runs are empty; the row part of the label counts down.
        for (size_t i = rng() % 6; i > 0; --i) {
            const size_t key = rng() % keys.size();
            rows.emplace_back(key, encode({keys[key], std::to_string(r) + "." + std::to_string(i)}));
        }
        std::stable_sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        for (const auto& row : rows) runs[r].push_back(row.second), all.push_back(row);
    }
    // A stable sort of the concatenation: equal keys keep run order and then row order, which the
    // merge has to reproduce.
    std::stable_sort(all.begin(), all.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::string> expected;
    for (const auto& row : all) expected.push_back(row.second);

    // Twenty runs need no merging under a fan-in of 64; the smaller fan-ins force merging before
    // the final pass.
    for (uint64_t fan_in : {64, 2, 3, 7}) {
        SCOPED_TRACE(fan_in);
        std::vector<uint64_t> numbers;
        for (const auto& run : runs) {
            // The runs are written again each round under new numbers from the folder, since the
            // previous round's files were removed.
            numbers.push_back(side.next_run_number());
            write_run(side, numbers.back(), run);
        }
        // reduce_runs merges runs into new ones, updating numbers, until no more than fan_in
        // remain.
        ASSERT_TRUE(reduce_runs(side, numbers, 2, 1, fan_in));
        EXPECT_LE(numbers.size(), fan_in);
        // The merged runs' files are gone.
        EXPECT_EQ(names_in(side.path()).size(), numbers.size());
        auto merger = RunMerger::open(side, numbers, 2, 1);
        ASSERT_TRUE(merger) << merger.error().message;
        std::vector<std::string> got;
        while (auto row = (*merger)->peek()) {
            got.emplace_back(row->bytes);
            ASSERT_TRUE((*merger)->advance());
        }
        EXPECT_EQ(got, expected);
        // Drops the merger, then removes the remaining runs, leaving the folder empty for the next
        // fan-in.
        merger->reset();
        for (uint64_t n : numbers) side.remove_run(n);
    }
}

TEST(SortMergeRuns, FanInFollowsTheOpenFilesLimit) {
    // 64 for large limits and at least 2 even for a limit of 3; a limit of 64 open files allows a
    // fan-in of 19.
    EXPECT_EQ(fan_in_for_open_files_limit(1024), 64u);
    EXPECT_EQ(fan_in_for_open_files_limit(1u << 20), 64u);
    EXPECT_EQ(fan_in_for_open_files_limit(64), 19u);
    EXPECT_EQ(fan_in_for_open_files_limit(30), 2u);
    EXPECT_EQ(fan_in_for_open_files_limit(3), 2u);
    // Both sides' merges and a run being written stay within the limit.
    for (uint64_t limit = 40; limit < 300; ++limit) EXPECT_LE(2 * fan_in_for_open_files_limit(limit) + 21, limit);
}

// The scratch folder is made with these modes whatever the umask says.
class OpenUmask {
public:
    // Sets the umask to zero and restores the old one on scope exit, so any mode below 0777 seen
    // in the test comes from the code's own choice.
    OpenUmask() : old_(::umask(0)) {}
    ~OpenUmask() { ::umask(old_); }

private:
    mode_t old_;
};

TEST(SortMergeScratch, PrivateFolderAndFiles) {
    OpenUmask umask_zero;
    TempDir dir;
    SpillDirGuard scratch = make_scratch(dir);
    const fs::path path = scratch.path();
    EXPECT_EQ(path.parent_path(), dir.path());
    // The folder name is the fixed prefix, the process id, a dash and then digits only.
    const std::string prefix = "quorvex-sortmerge-" + std::to_string(::getpid()) + "-";
    const std::string name = path.filename().string();
    ASSERT_TRUE(name.starts_with(prefix)) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789", prefix.size()), std::string::npos) << name;
    // Folders are 0700 and run files 0600, checked under a zero umask.
    EXPECT_EQ(mode_of(path), 0700);
    SideFolder side = make_side(scratch, "a");
    EXPECT_EQ(mode_of(path / "a"), 0700);
    write_run(side, 0, {encode({"x"})});
    EXPECT_EQ(mode_of(path / "a" / "run-0.bin"), 0600);
    // A run file is never made again in place of another.
    auto again = RunWriter::create(side, 0);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "cannot create the sort-merge engine's run file " +
                                         (path / "a" / "run-0.bin").string() + ": File exists");
    // A second side of the same name is refused too.
    auto twice = scratch.create_side("a");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message,
              "cannot create the scratch folder " + (path / "a").string() + ": File exists");

    // remove deletes the whole tree, leaving the parent as empty as before.
    scratch.remove();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// A clock that always reads 1000, so the names the scratch folder tries can be planted in advance.
uint64_t fixed_clock() { return 1000; }

TEST(SortMergeScratch, PlantedNamesAreNeverUsedOrFollowed) {
    TempDir dir;
    TempDir elsewhere;
    // The stem is the name a scratch folder in dir gets before its number.
    const std::string stem = dir.path().string() + "/quorvex-sortmerge-" + std::to_string(::getpid()) + "-";
    // The first name is a link to another folder, the second a folder with a file.
    fs::create_directory_symlink(elsewhere.path(), stem + "1000");
    fs::create_directory(stem + "1001");
    dir.write(fs::path(stem + "1001").filename().string() + "/theirs", "planted");

    auto scratch = create_spill_dir_in(dir.path().string(), fixed_clock);
    ASSERT_TRUE(scratch) << scratch.error().message;
    // With the clock at 1000, both 1000 and 1001 are occupied, so the folder is made as 1002.
    EXPECT_EQ(scratch->path(), stem + "1002");
    SideFolder side = make_side(*scratch, "a");
    write_run(side, 0, {encode({"x"})});
    // A link planted inside is removed, not followed.
    elsewhere.write("keep", "kept");
    fs::create_directory_symlink(elsewhere.path(), stem + "1002/a/link");
    side.close();
    scratch->remove();

    EXPECT_FALSE(fs::exists(stem + "1002"));
    // The planted link and the planted folder's file are left as they were, and the link's target
    // keeps only its own file.
    EXPECT_TRUE(fs::is_symlink(stem + "1000"));
    EXPECT_EQ(names_in(elsewhere.path()), std::set<std::string>{"keep"});
    EXPECT_EQ(read_file(stem + "1001/theirs"), "planted");
}

// The scratch folder's parent as the command line reads it from the environment.
std::optional<std::string> scratch_parent_from_tmpdir(const std::string& value) {
    // EnvScope sets TMPDIR only for this call, and read_engine_switches reads it into
    // scratch_parent.
    EnvScope env("TMPDIR", value);
    EngineSettings settings;
    read_engine_switches(settings);
    return settings.scratch_parent;
}

TEST(SortMergeScratch, TemporaryFolderFromTmpdir) {
    TempDir dir;
    {
        auto scratch = create_spill_dir(scratch_parent_from_tmpdir(dir.path().string()));
        ASSERT_TRUE(scratch) << scratch.error().message;
        EXPECT_EQ(fs::path(scratch->path()).parent_path(), dir.path());
    }
    // The scratch folder was removed when its guard left the inner scope.
    EXPECT_TRUE(names_in(dir.path()).empty());
    // TMPDIR is used as it is, never made: a folder that is missing or under a
    // file is an error that names it, and nothing is made.
    dir.write("file", "x");
    const std::string prefix = "cannot create the scratch folder in TMPDIR=";
    const struct {
        fs::path tmpdir;
        std::string system_text;
    } cases[] = {
        {dir.path() / "missing" / "chain", "No such file or directory"},
        {dir.path() / "file", "Not a directory"},
        {dir.path() / "file" / "sub", "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpdir);
        auto scratch = create_spill_dir(scratch_parent_from_tmpdir(c.tmpdir.string()));
        ASSERT_FALSE(scratch);
        // The error text is the prefix, the TMPDIR value as given and the system's message for the
        // failure.
        EXPECT_EQ(scratch.error().message, prefix + c.tmpdir.string() + ": " + c.system_text);
        // Nothing is made on a failure: dir still holds only the planted file.
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"file"});
    }
}

TEST(SortMergeDuplicates, CollectorGivesTheFullSortsSection) {
    std::mt19937_64 rng(11);
    const std::vector<std::string> names = {"k1", "k2"};
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // Distinct keys in key order, as the join meets them, with random counts.
        std::set<std::pair<std::string, std::string>> distinct;
        for (size_t i = rng() % 300; i > 0; --i)
            distinct.insert({std::string(1, static_cast<char>('a' + rng() % 8)), std::to_string(rng() % 50)});
        // The full list of keys and counts given to the collector, from which the reference
        // section is built.
        std::vector<DuplicateKey> all;
        const uint64_t max_rows = 1 + rng() % 12;
        DuplicateCollector collector = new_duplicate_collector(names, 2, max_rows, true);
        for (const auto& [k1, k2] : distinct) {
            // Counts are at least 2, as for any duplicated key, and about a third of the keys get
            // 2 to 6.
            const uint64_t count = 2 + (rng() % 3 == 0 ? rng() % 5 : 0);
            all.push_back(DuplicateKey{{k1, k2}, count});
            ASSERT_TRUE(add_duplicate_key(collector, encode({k1, k2}), count));
        }
        uint64_t rows = 0;
        for (const auto& key : all) rows += key.count;
        EXPECT_EQ(collector.duplicated_keys, all.size());
        EXPECT_EQ(collector.duplicated_rows, rows);
        // The collector keeps at most one entry beyond max_rows, however many keys it is given.
        EXPECT_LE(collector.entries.size(), max_rows + 1);
        // build_duplicate_section over the full list is the reference the bounded collector has to
        // match.
        auto expected = build_duplicate_section(all, names, max_rows);
        auto got = build_sortmerge_duplicate_section(std::move(collector));
        ASSERT_TRUE(expected && got);
        EXPECT_EQ(*got, *expected);
    }
}

TEST(SortMergeDuplicates, ThousandKeysCutToThree) {
    DuplicateCollector collector = new_duplicate_collector({"id"}, 1, 3, true);
    for (int i = 0; i < 1000; ++i) {
        char key[8];
        std::snprintf(key, sizeof key, "%04d", i);
        // Every key has a count of 2 except where i % 7 == 3, which have 5: 0003, 0010, 0017 and
        // so on.
        ASSERT_TRUE(add_duplicate_key(collector, encode({std::string(key)}), i % 7 == 3 ? 5 : 2));
    }
    auto section = build_sortmerge_duplicate_section(std::move(collector));
    ASSERT_TRUE(section);
    // Only three rows are kept and truncated is set; higher counts come first and ties are in key
    // order, so the three are the first keys with count 5.
    ASSERT_EQ(section->rows.size(), 3u);
    EXPECT_TRUE(section->truncated);
    EXPECT_EQ(section->columns, (std::vector<std::string>{"id", "count"}));
    EXPECT_EQ(section->rows[0], (ReportRow{ReportCell::text("0003"), ReportCell::count(5)}));
    EXPECT_EQ(section->rows[1], (ReportRow{ReportCell::text("0010"), ReportCell::count(5)}));
    EXPECT_EQ(section->rows[2], (ReportRow{ReportCell::text("0017"), ReportCell::count(5)}));
}

}  // namespace
