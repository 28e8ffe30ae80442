// The partial file: what it is written from comes back read, and every damaged,
// truncated or foreign file is a worded error that names it.
#include "diff/partial_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/compare_settings.h"
#include "cli/partial_settings.h"

namespace quorvex {
namespace {

// Fills nearly every field with telling values: null and empty cells, negative numbers, a count
// above 65535, nested names, so a round trip that drops, swaps or narrows any of them fails.
// exports chooses whether the result carries export rows; summary_only is its opposite.
PartialFile sample_partial(bool exports) {
    PartialFile p;
    p.version = "0.5.0";
    p.shard = KeyShard{3, 8};
    p.a = PartialInput{"data/a.csv", "a.csv", "/abs/data/a.csv", 1234, 1700000000123456789};
    p.b = PartialInput{"b.csv", "b.csv", "/abs/b.csv", 99, -5};
    p.settings = {{"key", {"id", "region"}}, {"trim", {"yes"}}, {"ignore", {}}};
    p.summary_only = !exports;
    p.engine = "turbo, shard 3 of 8";
    p.seconds = 0.125;
    EngineResult& r = p.result;
    r.contract = ContractBlock{{"id"}, {"x", "y"}, {"only_a"}, {}, 4, 3};
    r.not_compared = {NotComparedColumn{"only_a", true, false, ""}};
    r.not_compared_left_out = 70000;
    r.columns = {ColumnStats{"x", 2, 1, 0, NumberTally{1, 0.5}}, ColumnStats{"y", 1, 0, 1, {}}};
    r.changed = RowTable{
        {"id"},
        {{ReportCell::text("k1"), ReportCell::changes({ChangedCell{"1", std::nullopt, 0}, ChangedCell{"", "b", 1}}),
          ReportCell::whole_row({RowCell{"1", "2", true}, RowCell{std::nullopt, std::nullopt, false}})}},
        true,
        {"only_a"}};
    r.added = RowTable{
        {"id", "x", "y"}, {{ReportCell::text("k2"), ReportCell::text(std::nullopt), ReportCell::text("")}}, false, {}};
    r.dup_a = RowTable{{"id", "count"}, {{ReportCell::text("k3"), ReportCell::count(-7)}}, false, {}};
    r.counts = DiffCounts{10, 11, 9, 10, 8, 5, 3, 2, 1, 1, 2, 0, 0};
    r.notes_a.short_rows = NoteCount{2, 17};
    r.notes_b.invalid_utf8_rows = NoteCount{1, 3};
    // A's key repeats (a_dup_keys above): x fails at the section's first key, only_a at none.
    constexpr uint64_t holds = FurtherColumnSearch::kHolds;
    // The shape tests below show the rules the decoder keeps here: evidence exists only for a side
    // whose key repeats, fails_at holds one rank per candidate, each rank lies inside the
    // duplicate section, and candidates need searched to be true.
    p.key_repeats_a = KeyRepeatsEvidence{true, {"x", "y", "only_a"}, {0, holds, holds}};
    p.nested_b = {"tags.list.element", "address.city"};
    if (exports) {
        ExportRows e;
        e.more_added = {{ReportCell::text("k9"), ReportCell::text("v"), ReportCell::text(std::nullopt)}};
        e.changed_a = {{"k1", "1", std::nullopt}};
        e.changed_b = {{"k1", std::nullopt, "b"}};
        // starts and columns form an offset table: starts {0, 2} over columns {0, 1} give the
        // single changed row the columns 0 and 1, so starts holds one entry more than there are
        // rows.
        e.changed_columns.starts = {0, 2};
        e.changed_columns.columns = {0, 1};
        r.exports = std::move(e);
    }
    return p;
}

// Compares field by field so a failure names the field. The ASSERT stops the test when only one
// side has exports, before the dereferences below.
void expect_same(const PartialFile& got, const PartialFile& want) {
    EXPECT_EQ(got.version, want.version);
    EXPECT_EQ(got.shard, want.shard);
    EXPECT_EQ(got.a, want.a);
    EXPECT_EQ(got.b, want.b);
    EXPECT_EQ(got.settings, want.settings);
    EXPECT_EQ(got.summary_only, want.summary_only);
    EXPECT_EQ(got.engine, want.engine);
    EXPECT_EQ(got.seconds, want.seconds);
    EXPECT_EQ(got.key_repeats_a, want.key_repeats_a);
    EXPECT_EQ(got.key_repeats_b, want.key_repeats_b);
    EXPECT_EQ(got.nested_a, want.nested_a);
    EXPECT_EQ(got.nested_b, want.nested_b);
    const EngineResult &g = got.result, &w = want.result;
    EXPECT_EQ(g.contract, w.contract);
    EXPECT_EQ(g.not_compared, w.not_compared);
    EXPECT_EQ(g.not_compared_left_out, w.not_compared_left_out);
    EXPECT_EQ(g.columns, w.columns);
    EXPECT_EQ(g.changed, w.changed);
    EXPECT_EQ(g.added, w.added);
    EXPECT_EQ(g.removed, w.removed);
    EXPECT_EQ(g.dup_a, w.dup_a);
    EXPECT_EQ(g.dup_b, w.dup_b);
    EXPECT_EQ(g.counts, w.counts);
    EXPECT_EQ(g.notes_a, w.notes_a);
    EXPECT_EQ(g.notes_b, w.notes_b);
    ASSERT_EQ(g.exports.has_value(), w.exports.has_value());
    if (!g.exports) return;
    EXPECT_EQ(g.exports->more_added, w.exports->more_added);
    EXPECT_EQ(g.exports->more_removed, w.exports->more_removed);
    EXPECT_EQ(g.exports->changed_a, w.exports->changed_a);
    EXPECT_EQ(g.exports->changed_b, w.exports->changed_b);
    EXPECT_EQ(g.exports->changed_columns.starts, w.exports->changed_columns.starts);
    EXPECT_EQ(g.exports->changed_columns.columns, w.exports->changed_columns.columns);
}

// The bytes with their checksum made right again after a change.
std::string rechecked(std::string bytes) {
    // The CRC-32 covers every byte from offset 12 to the end and is stored little-endian in bytes
    // 8 to 11; bytes 0 to 7 hold the magic, outside the checksum.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), static_cast<uInt>(bytes.size() - 12));
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    return bytes;
}

// Both with and without export rows; the third argument is the running version, which must equal
// the one in the file.
TEST(PartialFile, ReadsBackWhatItWrote) {
    for (const bool exports : {true, false}) {
        const PartialFile want = sample_partial(exports);
        const std::string bytes = encode_partial_file(want).value();
        auto got = decode_partial_file(bytes, "p.part", "0.5.0");
        ASSERT_TRUE(got.has_value()) << got.error().message;
        expect_same(*got, want);
    }
}

// The export lists are read through a streaming decoder a piece at a time: many
// rows, and rows far longer than one piece, come back whole and in order.
TEST(PartialFile, ReadsBackLongExportLists) {
    // Twenty thousand rows in each export list, with one 3 MiB cell (3 << 20 bytes) in more_added
    // and one in changed_a, each far longer than one piece of the streaming decoder.
    PartialFile want = sample_partial(true);
    ExportRows& e = *want.result.exports;
    const std::string long_cell(3 << 20, 'w');
    for (int i = 0; i < 20000; ++i) {
        const std::string key = "k" + std::to_string(100000 + i);
        e.more_added.push_back({ReportCell::text(key), ReportCell::text(i == 7000 ? long_cell : "v"),
                                ReportCell::text(std::to_string(i))});
        e.changed_a.push_back({key, std::to_string(i), i == 12345 ? std::optional<std::string>(long_cell) : "a"});
        e.changed_b.push_back({key, std::nullopt, "b"});
        e.changed_columns.columns.push_back(static_cast<uint32_t>(i % 2));
        // After each row starts takes the running column count, keeping the table one entry longer
        // than the rows and ending at columns.size().
        e.changed_columns.starts.push_back(e.changed_columns.columns.size());
    }
    const std::string bytes = encode_partial_file(want).value();
    auto got = decode_partial_file(bytes, "p.part", "0.5.0");
    ASSERT_TRUE(got.has_value()) << got.error().message;
    expect_same(*got, want);
}

// Every strict prefix, from the empty one to all but the last byte, must be refused, and the
// message must carry the name passed in, p.part.
TEST(PartialFile, EveryTruncationIsAWordedError) {
    const std::string bytes = encode_partial_file(sample_partial(true)).value();
    for (size_t n = 0; n < bytes.size(); ++n) {
        auto got = decode_partial_file(std::string_view(bytes).substr(0, n), "p.part", "0.5.0");
        ASSERT_FALSE(got.has_value()) << n;
        EXPECT_NE(got.error().message.find("p.part"), std::string::npos) << got.error().message;
    }
}

// XOR with 0x5A flips four bits of a byte, and every such change must be refused. Past byte 12 the
// checksum is then mended so the damage reaches the body reader; the result is thrown away, since
// a flipped byte may still decode to a well-formed file. Below 12, rechecked would rewrite the
// damaged checksum or leave the magic unchecked.
TEST(PartialFile, EveryDamagedByteIsAWordedError) {
    const std::string bytes = encode_partial_file(sample_partial(true)).value();
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::string damaged = bytes;
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
        auto got = decode_partial_file(damaged, "p.part", "0.5.0");
        EXPECT_FALSE(got.has_value()) << i;
        // With its checksum mended the body is still read without harm: an error, or
        // a file of the same shape.
        if (i >= 12) (void)decode_partial_file(rechecked(damaged), "p.part", "0.5.0");
    }
}

// Only the version differs, and the answer is the version message, not the message for a damaged
// body.
TEST(PartialFile, RefusesAnotherVersionBeforeItsBody) {
    const std::string bytes = encode_partial_file(sample_partial(false)).value();
    auto got = decode_partial_file(bytes, "p.part", "0.6.0");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message,
              "the partial file p.part was written by quorvex 0.5.0, not by this quorvex 0.6.0; run its shard again "
              "with this version");
}

// Each case bends a valid file in a way encode_partial_file still accepts; decode must refuse
// every one with the same message about a damaged body, without naming the fault.
TEST(PartialFile, BodyOfTheWrongShapeIsRefused) {
    const std::vector<std::pair<std::string, std::function<void(PartialFile&)>>> cases = {
        {"a compared column that does not exist",
         [](PartialFile& p) { p.result.exports->changed_columns.columns = {0, 5}; }},
        {"no evidence for a side whose key repeats", [](PartialFile& p) { p.key_repeats_a.reset(); }},
        {"evidence for a side whose key does not repeat", [](PartialFile& p) { p.key_repeats_b = p.key_repeats_a; }},
        {"a rank past the duplicate section", [](PartialFile& p) { p.key_repeats_a->fails_at[0] = 1; }},
        {"a rank too few", [](PartialFile& p) { p.key_repeats_a->fails_at.pop_back(); }},
        {"candidates of a search that did not run", [](PartialFile& p) { p.key_repeats_a->searched = false; }},
    };
    for (const auto& [name, damage] : cases) {
        SCOPED_TRACE(name);
        PartialFile p = sample_partial(true);
        damage(p);
        const std::string bytes = encode_partial_file(p).value();
        auto got = decode_partial_file(bytes, "p.part", "0.5.0");
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message, "cannot read the partial file p.part: its body is damaged; run its shard again");
    }
}

// A file of the layout before this one (its magic's last byte 2) is refused in words.
TEST(PartialFile, RefusesAnOlderLayout) {
    std::string bytes = encode_partial_file(sample_partial(false)).value();
    // Byte 7 is the magic's last byte. The checksum is mended so the refusal comes from the layout
    // check, not from the checksum.
    bytes[7] = '\x02';
    auto got = decode_partial_file(rechecked(bytes), "p.part", "0.5.0");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message,
              "the partial file p.part was written by another quorvex, in another layout; run its shard again with "
              "this version");
}

// Settings go to text and back. Comparing the two texts covers every setting; the direct checks
// cover values a text form could lose, such as 1e-300, 0.1 and the non-ASCII delimiter U+00A7.
TEST(PartialSettings, ReadBackAsTheyWere) {
    CompareSettings s = make_default_compare_settings();
    s.key = {"id", "region"};
    s.compare = std::vector<std::string>{"x"};
    s.ignore = {"y"};
    s.column_map = {ColumnMapping{"x", "x2"}};
    s.trim = true;
    s.empty_is_null = true;
    s.tolerance = 0.1;
    s.rel_tolerance = 1e-300;
    s.column_tolerances = {ColumnTolerance{"a=b", 0.3}};
    s.max_rows = 7;
    s.delimiter = U'\u00A7';
    s.encoding = "latin1";
    s.profile = "nightly";
    s.keep_rows = false;
    s.threads = 3;
    auto back = read_partial_settings(describe_partial_settings(s), "p.part");
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(describe_partial_settings(*back), describe_partial_settings(s));
    EXPECT_EQ(back->tolerance, 0.1);
    EXPECT_EQ(back->rel_tolerance, 1e-300);
    EXPECT_EQ(back->column_tolerances, s.column_tolerances);
    EXPECT_EQ(back->delimiter, s.delimiter);
    EXPECT_EQ(back->compare, s.compare);
    EXPECT_EQ(back->column_map, s.column_map);
}

}  // namespace
}  // namespace quorvex
