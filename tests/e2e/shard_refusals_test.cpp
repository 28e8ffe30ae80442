// What compare --shard/--partial and merge refuse, each with its words on standard
// error and exit status 2, before anything is written.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;

namespace {

struct RefusalCase {
    std::vector<std::string> args;
    std::string message;
};

// Runs each case in the temp directory and checks that it exits with status 2, prints exactly
// "error: " plus the expected words and a newline on standard error, and prints nothing on
// standard output.
void expect_refusals(const TempDir& dir, const std::vector<RefusalCase>& cases) {
    for (const RefusalCase& c : cases) {
        std::string shown;
        // Joins the arguments with trailing spaces so that SCOPED_TRACE names the failing case in
        // any failure message below.
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const e2e::RunResult r = run_quorvex(RunOptions{c.args, dir.path()});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "error: " + c.message + "\n");
        EXPECT_EQ(r.out, "");
    }
}

// Runs one shard; the test fails unless it wrote its partial file.
void run_shard(const TempDir& dir, std::vector<std::string> args, const std::string& shard,
               const std::string& partial) {
    // The prefix comes first, so callers pass only the comparison's own arguments, and the shard
    // options always end the command line.
    args.insert(args.begin(), "compare");
    args.insert(args.end(), {"--shard", shard, "--partial", partial});
    const e2e::RunResult r = run_quorvex(RunOptions{args, dir.path()});
    // Both 0 and 1 count as a run that worked; any other status fails with the program's standard
    // error shown.
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.err;
    ASSERT_TRUE(std::filesystem::exists(dir.path() / partial));
}

// The partial file's version replaced by another of the same length, its checksum
// made right again: a file another quorvex wrote.
std::string with_version(std::string bytes, const std::string& from, const std::string& to) {
    // Searches from offset 12 so that the replacement lands after the 12 leading bytes that the
    // checksum does not cover.
    const size_t at = bytes.find(from, 12);
    EXPECT_NE(at, std::string::npos);
    // `from` and `to` must be the same length (for example "0.5.0" and "0.4.9"), or every offset
    // after the version would shift.
    bytes.replace(at, from.size(), to);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), static_cast<uInt>(bytes.size() - 12));
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    return bytes;
}

// The bytes with their checksum made right again after a change.
std::string rechecked(std::string bytes) {
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), static_cast<uInt>(bytes.size() - 12));
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    return bytes;
}

// Reads an unsigned varint at `at` and leaves `at` just past it, taking 7 bits a byte with the low
// group first while the high bit is set. For example, bytes 0xAC 0x02 give 0x2C | (0x02 << 7) =
// 300. If the bytes end first, it returns the bits read so far.
uint64_t varint_at(const std::string& bytes, size_t& at) {
    uint64_t v = 0;
    for (int shift = 0; at < bytes.size(); shift += 7) {
        const auto b = static_cast<uint8_t>(bytes[at++]);
        v |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) break;
    }
    return v;
}

// Where the export frames of a partial file start: after its head and main body.
size_t export_frames_start(const std::string& bytes) {
    size_t at = 12;
    // C++17 runs the right side of += first, so `at` has already moved past the length varint when
    // the length is added, and this skips the version string itself.
    at += varint_at(bytes, at);  // the version
    const uint64_t body = varint_at(bytes, at);
    // The head is expected to hold 3 lists, each followed by two varints that are read only to
    // move past them.
    const uint64_t lists = varint_at(bytes, at);
    EXPECT_EQ(lists, 3u);
    // Two varints per list are skipped in order. Their values do not matter here, only where they
    // end.
    for (uint64_t i = 0; i < 2 * lists; ++i) varint_at(bytes, at);
    return at + body;
}

TEST(ShardRefusals, CompareOptions) {
    TempDir dir;
    dir.write("a.csv", "id,x\n1,a\n");
    dir.write("b.csv", "id,x\n1,b\n");
    const std::vector<std::string> base = {"compare", "a.csv", "b.csv", "--key", "id"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = base;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // This shared prefix is followed by the rejected --shard value, as the three malformed cases
    // below show.
    const std::string format = "--shard must be I/N, the shard I (from 0) of N shards, like --shard 0/8; got: ";
    expect_refusals(
        dir,
        {
            {with({"--shard", "0/2"}),
             "--shard needs --partial PATH: a shard writes a partial file for quorvex merge, not a report"},
            {with({"--partial", "p.part"}),
             "--partial needs --shard I/N: the shard whose rows the partial "
             "file holds"},
            {with({"--shard", "2/2", "--partial", "p.part"}), "--shard 2/2: the shard must be from 0 to 1"},
            {with({"--shard", "0/0", "--partial", "p.part"}), "--shard 0/0: the shard count must be from 1 to 65536"},
            {with({"--shard", "0/65537", "--partial", "p.part"}),
             "--shard 0/65537: the shard count must be from 1 to 65536"},
            {with({"--shard", "3", "--partial", "p.part"}), format + "3"},
            {with({"--shard", "-1/4", "--partial", "p.part"}), format + "-1/4"},
            {with({"--shard", "a/b", "--partial", "p.part"}), format + "a/b"},
            {with({"--shard", "0/2", "--partial", "p.part", "--json", "s.json"}),
             "--partial writes a partial file, not --json; give --json to quorvex merge"},
            {with({"--shard", "0/2", "--partial", "p.part", "-o", "r.html"}),
             "--partial writes a partial file, not --out; give --out to quorvex merge"},
            {with({"--shard", "0/2", "--partial", "p.part", "--export-dir", "e"}),
             "--partial writes a partial file, not --export-dir; give --export-dir to quorvex merge"},
            {with({"--shard", "0/2", "--partial", "p.part", "--markdown", "m.md"}),
             "--partial writes a partial file, not --markdown; give --markdown to quorvex merge"},
            {with({"--shard", "0/2", "--partial", ""}), "--partial needs a file name"},
            {with({"--shard", "0/2", "--partial", "a.csv"}), "refusing to write a.csv: it is the input file a.csv"},
            {with({"--shard", "0/2", "--partial", "p.part", "--engine", "native"}),
             "--shard compares with the turbo engine; leave out --engine native"},
            {with({"--shard", "0/2", "--partial", "no/such/folder/p.part"}),
             "cannot write the partial file no/such/folder/p.part: No such file or directory"},
        });
    // No refused case may create the partial file, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "p.part"));
}

TEST(ShardRefusals, MergeOfWrongPartials) {
    TempDir dir;
    // Row 1 is equal in a.csv and b.csv, row 2 differs in x, row 3 is only in a.csv and row 4 only
    // in b.csv, so the shards have rows to hold.
    dir.write("a.csv", "id,name,x\n1,p,a\n2,q,b\n3,r,c\n");
    dir.write("b.csv", "id,name,x\n1,p,a\n2,q,z\n4,s,d\n");
    dir.write("c.csv", "id,name,x\n1,p,a\n");
    const std::vector<std::string> by_id = {"a.csv", "b.csv", "--key", "id", "--max-rows", "5"};
    // The three shards of one comparison with --max-rows 5 form the set that merges correctly.
    // Each file below changes one thing from it.
    run_shard(dir, by_id, "0/3", "p0.part");
    run_shard(dir, by_id, "1/3", "p1.part");
    run_shard(dir, by_id, "2/3", "p2.part");
    // Each of these is shard 1 of 3 with exactly one setting changed: the key, --trim, or input B.
    run_shard(dir, {"a.csv", "b.csv", "--key", "name", "--max-rows", "5"}, "1/3", "name1.part");
    run_shard(dir, {"a.csv", "b.csv", "--key", "id", "--max-rows", "5", "--trim"}, "1/3", "trim1.part");
    run_shard(dir, {"a.csv", "c.csv", "--key", "id", "--max-rows", "5"}, "1/3", "c1.part");
    // A shard of a 2-shard run, used to make the shard counts disagree.
    run_shard(dir, {"a.csv", "b.csv", "--key", "id", "--max-rows", "5"}, "1/2", "half1.part");
    run_shard(dir, {"a.csv", "b.csv", "--key", "id", "--summary"}, "0/1", "summary.part");
    // Every damaged copy below is built from shard 1's partial file.
    const std::string good = dir.read("p1.part");
    // Flips the last bit without fixing the checksum, so merge should report a checksum mismatch.
    dir.write("damaged.part", good.substr(0, good.size() - 1) + static_cast<char>(good.back() ^ 1));
    dir.write("truncated.part", good.substr(0, good.size() / 2));
    // Five bytes are too few even for the checksum at bytes 8 to 11, so the expected refusal is
    // "it is truncated" rather than a checksum mismatch.
    dir.write("stub.part", good.substr(0, 5));
    dir.write("older.part", with_version(good, "0.5.0", "0.4.9"));
    // Damaged export frames whose checksum was made right: found while the rows are read.
    const size_t frames = export_frames_start(good);
    // These copies get their checksum fixed by rechecked, so only decompressing or parsing the
    // body can find the damage.
    std::string bad_frame = good, bad_end = good;
    // Flips one bit in the first byte of the export frames. The matching cases pass --export-dir
    // so that merge reads those frames.
    bad_frame[frames] = static_cast<char>(bad_frame[frames] ^ 0x10);
    bad_end.back() = static_cast<char>(bad_end.back() ^ 1);
    dir.write("bad_frame.part", rechecked(bad_frame));
    dir.write("bad_end.part", rechecked(bad_end));
    // Dropping the last byte and fixing the checksum leaves a body that ends too soon, and this is
    // expected to be reported as "its body is damaged".
    dir.write("cut_frame.part", rechecked(good.substr(0, good.size() - 1)));
    std::string layout_1 = good;
    // Byte 7 lies before the checksummed range that starts at 12, so the file needs no recheck,
    // and merge is expected to refuse it for its layout.
    layout_1[7] = '\x01';
    dir.write("layout1.part", layout_1);
    const auto merge = [](std::vector<std::string> more) {
        more.insert(more.begin(), "merge");
        return more;
    };
    // This ending is shared by every refusal about an unreadable partial file.
    const std::string damaged = "; run its shard again";
    expect_refusals(
        dir,
        {
            {merge({}), "merge needs the partial files of the shards: quorvex merge shard-*.part -o report.html"},
            {merge({"p0.part", "p2.part"}), "shard 1 of 3 is missing; give the partial files of all 3 shards"},
            {merge({"p0.part"}), "shards 1, 2 of 3 are missing; give the partial files of all 3 shards"},
            {merge({"p0.part", "p1.part", "p2.part", "p1.part"}), "shard 1 of 3 is given twice: p1.part and p1.part"},
            {merge({"p0.part", "name1.part", "p2.part"}),
             "the partial files are of different comparisons: the key differs: id in p0.part, name in name1.part"},
            {merge({"p0.part", "trim1.part", "p2.part"}),
             "the partial files are of different comparisons: --trim differs: no in p0.part, yes in trim1.part"},
            {merge({"p0.part", "half1.part"}),
             "the partial files are of different comparisons: the shard count differs: 3 in p0.part, 2 in "
             "half1.part"},
            {merge({"p0.part", "damaged.part", "p2.part"}),
             "cannot read the partial file damaged.part: its checksum does not match its bytes (it is damaged or "
             "truncated)" +
                 damaged},
            {merge({"p0.part", "truncated.part", "p2.part"}),
             "cannot read the partial file truncated.part: its checksum does not match its bytes (it is damaged or "
             "truncated)" +
                 damaged},
            {merge({"stub.part"}), "cannot read the partial file stub.part: it is truncated" + damaged},
            {merge({"p0.part", "bad_frame.part", "p2.part", "--export-dir", "e"}),
             "cannot read the partial file bad_frame.part: its compressed body is damaged" + damaged},
            {merge({"p0.part", "bad_end.part", "p2.part", "--export-dir", "e"}),
             "cannot read the partial file bad_end.part: its compressed body is damaged" + damaged},
            {merge({"p0.part", "cut_frame.part", "p2.part"}),
             "cannot read the partial file cut_frame.part: its body is damaged" + damaged},
            {merge({"layout1.part"}),
             "the partial file layout1.part was written by another quorvex, in another layout; run its shard again "
             "with this version"},
            {merge({"a.csv"}),
             "a.csv is not a partial file of quorvex; give the files that compare --shard I/N --partial wrote"},
            {merge({"missing.part"}), "cannot open the partial file missing.part: No such file or directory"},
            {merge({"older.part"}),
             "the partial file older.part was written by quorvex 0.4.9, not by this quorvex "
             "0.5.0; run its shard again with this version"},
            {merge({"p0.part", "p1.part", "p2.part", "--max-rows", "6"}),
             "--max-rows 6 is more than the shards kept: p0.part holds 5 rows a section; give at most 5, or run the "
             "shards with a larger --max-rows"},
            {merge({"p0.part", "p1.part", "p2.part", "--max-rows", "0"}), "--max-rows must be positive, got 0"},
            {merge({"summary.part", "--export-dir", "e"}),
             "the partial files were written with --summary and hold no rows to export; run the shards without "
             "--summary to merge them with --export-dir"},
            {merge({"summary.part"}),
             "the partial files were written with --summary and hold counts only, no rows for a report; merge them "
             "with --summary, or run the shards without --summary"},
            {merge({"p0.part", "p1.part", "p2.part", "-o", "p1.part"}),
             "refusing to write p1.part: it is the input file p1.part"},
            {merge({"p0.part", "p1.part", "p2.part", "--frobnicate"}), "unknown option: --frobnicate"},
        });
    // The input of another size is named with its size and time.
    const e2e::RunResult other = run_quorvex(RunOptions{{"merge", "p0.part", "c1.part", "p2.part"}, dir.path()});
    // This case is checked apart from the others because the message holds each input's
    // modification time, which cannot be known in advance. Only its fixed parts are matched.
    EXPECT_EQ(other.status, 2);
    // b.csv is "id,name,x\n" (10 bytes) plus three 6-byte rows, 28 bytes in all.
    EXPECT_TRUE(
        other.err.starts_with("error: the partial files are of different comparisons: input B differs: b.csv "
                              "(28 bytes, modified "))
        << other.err;
    // c.csv is the header plus one row, 10 + 6 = 16 bytes, and it is named with c1.part's shard.
    EXPECT_NE(other.err.find(" in p0.part, c.csv (16 bytes, modified "), std::string::npos) << other.err;
    // None of the merges above may leave a report or an export folder behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a__vs__b.html"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "e"));
}

}  // namespace

namespace {

TEST(ShardRefusals, MergeHelp) {
    // No working directory is given here. Help is expected to match the stored text exactly, with
    // status 0 and nothing on standard error.
    const e2e::RunResult r = run_quorvex({"merge", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, e2e::read_file(e2e::data_path("merge_help.txt")));
    EXPECT_EQ(r.err, "");
}

}  // namespace
