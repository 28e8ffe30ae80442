// Parquet and NDJSON inputs compared in memory and in parts (QUORVEX_PARTS forces
// 1, 2 and 5): the same status, counts line (but for the engine's name, which
// tells the parts), standard error, summary, report sections and export files,
// byte for byte. The Parquet pairs are the independent writers' fixtures, files
// of several row groups with nulls and awkward texts, and Parquet beside CSV and
// NDJSON; the NDJSON pairs have a member met only late in one file.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine_outputs.h"
#include "harness.h"
#include "partitioned_runs.h"
#include "test_scale.h"
#include "text_parquet_builder.h"

using e2e::TempDir;
using namespace quorvex::testing;

namespace {

// Every pair is run whole, then in 1, 2 and 5 parts, in `dir`.
void expect_parts_give_whole(const TempDir& dir, const std::string& a, const std::string& b,
                             const std::vector<std::string>& options) {
    e2e::RunOutputs whole = e2e::compare_outputs(dir, a, b, options, {{"QUORVEX_PARTS", std::nullopt}});
    e2e::read_as_turbo(whole.out);
    ASSERT_TRUE(whole.status == 0 || whole.status == 1) << whole.status << whole.err;
    for (const std::string parts : {"1", "2", "5"}) {
        SCOPED_TRACE(parts + " parts");
        e2e::RunOutputs split = e2e::compare_outputs(dir, a, b, options, {{"QUORVEX_PARTS", parts}});
        EXPECT_TRUE(e2e::unname_parts(split.out, parts)) << split.out << split.err;
        e2e::expect_same_outputs(split, whole);
    }
}

struct FixturePair {
    std::string a, b;
    std::vector<std::string> options;
};

void PrintTo(const FixturePair& pair, std::ostream* out) { *out << pair.a << " vs " << pair.b; }

class PartitionedParquetFixtures : public ::testing::TestWithParam<FixturePair> {};

TEST_P(PartitionedParquetFixtures, PartsGiveWhatOneRunGives) {
    const FixturePair& pair = GetParam();
    TempDir dir;
    dir.write("a" + pair.a.substr(pair.a.rfind('.')), e2e::read_file(e2e::data_path("parquet/" + pair.a)));
    dir.write("b" + pair.b.substr(pair.b.rfind('.')), e2e::read_file(e2e::data_path("parquet/" + pair.b)));
    expect_parts_give_whole(dir, "a" + pair.a.substr(pair.a.rfind('.')), "b" + pair.b.substr(pair.b.rfind('.')),
                            pair.options);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, PartitionedParquetFixtures,
    ::testing::Values(
        FixturePair{"pqdiff_duckdb_a_snappy_v1.parquet", "pqdiff_wasm_b_dict_v1.parquet", {"--key", "id"}},
        FixturePair{"pqdiff_wasm_a_plain_v1.parquet", "pqdiff_duckdb_b_delta_v1.parquet", {"--key", "id"}},
        FixturePair{"pqdiff_wasm_a_dict_v1.parquet", "pqdiff_wasm_b_v2.parquet", {"--key", "id", "--max-rows", "3"}},
        FixturePair{"pqdiff_duckdb_a_uncompressed_v1.parquet",
                    "pqdiff_wasm_b_gzip_v1.parquet",
                    {"--key", "id", "--trim", "--ignore-case", "--compare", "name,color"}},
        FixturePair{"wasm_plain_optional_v1.parquet", "wasm_delta_required_v2.parquet", {"--key", "i32_seq"}},
        FixturePair{"parquetjs_gzip_v1_optional.parquet", "parquetjs_snappy_v2_required.parquet", {"--key", "i64"}},
        FixturePair{"duckdb_zstd_v1.parquet", "duckdb_snappy_v2.parquet", {"--key", "seq"}},
        FixturePair{"duckdb_nested_a.parquet",
                    "duckdb_nested_b.parquet",
                    {"--key", "id", "--ignore", "tags.list.element,place.city,place.zip"}},
        FixturePair{"duckdb_nested_a.parquet", "duckdb_nested_b.parquet", {"--key", "id", "--compare", "v"}},
        // Parquet beside CSV: the CSV's \N is a text, the Parquet's null a null.
        FixturePair{"pqdiff_a.expected.csv", "pqdiff_wasm_b_dict_v1.parquet", {"--key", "id"}},
        FixturePair{"pqdiff_duckdb_a_snappy_v1.parquet", "pqdiff_b.expected.csv", {"--key", "id", "--numeric"}}));

// A nested column the options would compare is refused before anything is split,
// in the words of the in-memory run.
TEST(PartitionedParquetNested, RefusedAsInMemory) {
    TempDir dir;
    dir.write("a.parquet", e2e::read_file(e2e::data_path("parquet/duckdb_nested_a.parquet")));
    dir.write("b.parquet", e2e::read_file(e2e::data_path("parquet/duckdb_nested_b.parquet")));
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--key", "id"}, std::vector<std::string>{"--key", "place.city"}}) {
        const e2e::RunOutputs whole =
            e2e::compare_outputs(dir, "a.parquet", "b.parquet", options, {{"QUORVEX_PARTS", std::nullopt}});
        const e2e::RunOutputs split =
            e2e::compare_outputs(dir, "a.parquet", "b.parquet", options, {{"QUORVEX_PARTS", "2"}});
        EXPECT_EQ(whole.status, 2);
        EXPECT_NE(whole.err.find("nested column"), std::string::npos) << whole.err;
        e2e::expect_same_outputs(split, whole);
    }
}

// A random text cell: nulls, empty texts and texts a JSON line must escape,
// some short, some long enough that the bytes to escape fall anywhere in the
// sixteen-byte blocks the split tests at once (or only plain bytes, or one at the end).
TextCell random_cell(std::mt19937_64& rng) {
    static const std::vector<std::string> pieces = {"a",  "B",  "7",    "1.50", "1.5", " ", "\"",   "\\",
                                                    "\t", "\n", "\x01", "é",    "中",  ",", "null", "\\u0041"};
    switch (rng() % 10) {
        case 0:
            return std::nullopt;
        case 1:
            return std::string();
        case 2:
            return std::string(15 + rng() % 20, 'x') + (rng() % 2 ? "\x1f" : "");
        case 3: {
            std::string text;
            for (uint64_t n = 8 + rng() % 24; n > 0; --n) text += pieces[rng() % pieces.size()];
            return text;
        }
        default: {
            std::string text;
            for (uint64_t n = rng() % 4; n > 0; --n) text += pieces[rng() % pieces.size()];
            return text;
        }
    }
}

TextTable random_rows(std::mt19937_64& rng, size_t rows, size_t width) {
    TextTable table;
    for (size_t r = 0; r < rows; ++r) {
        std::vector<TextCell> row = {std::to_string(rng() % (rows + rows / 2))};  // keys repeat now and then
        for (size_t c = 1; c < width; ++c) row.push_back(random_cell(rng));
        table.push_back(std::move(row));
    }
    return table;
}

TextFileLayout random_layout(std::mt19937_64& rng, const std::vector<std::string>& names) {
    TextFileLayout layout;
    for (const std::string& name : names)
        layout.columns.push_back(TextColumnLayout{name, name != "id" || rng() % 2 == 0,
                                                  rng() % 2 ? TextEncoding::Plain : TextEncoding::Dictionary});
    layout.codec = static_cast<int>(rng() % 2);
    layout.rows_per_group = 5 + rng() % 40;
    layout.rows_per_page = 3 + rng() % 20;
    return layout;
}

std::string csv_text(const TextTable& rows, const std::vector<std::string>& names) {
    std::string out;
    for (size_t c = 0; c < names.size(); ++c) out += (c ? "," : "") + names[c];
    out += '\n';
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) {
            if (c) out += ',';
            if (!row[c]) continue;
            out += '"';
            for (char ch : *row[c]) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
            out += '"';
        }
        out += '\n';
    }
    return out;
}

TEST(PartitionedParquetRandom, PartsGiveWhatOneRunGives) {
    std::mt19937_64 rng(20261216);
    const size_t cases = scaled_cases(4);
    for (size_t round = 0; round < cases; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<std::string> names_a = {"id", "x", "y", "only_a"}, names_b = {"id", "y", "x", "only_b"};
        const TextTable rows_a = random_rows(rng, 20 + rng() % 120, names_a.size());
        TextTable rows_b = rows_a;
        for (auto& row : rows_b) {
            std::swap(row[1], row[2]);
            if (rng() % 4 == 0) row[1 + rng() % 3] = random_cell(rng);
        }
        std::shuffle(rows_b.begin(), rows_b.end(), rng);
        rows_b.resize(rows_b.size() - rng() % (rows_b.size() / 4 + 1));
        const TextTable extra = random_rows(rng, rng() % 10, names_b.size());
        rows_b.insert(rows_b.end(), extra.begin(), extra.end());
        const bool csv_b = rng() % 3 == 0;
        std::vector<std::string> options = {"--key", "id"};
        if (rng() % 2) options.insert(options.end(), {"--max-rows", std::to_string(1 + rng() % 4)});
        if (rng() % 3 == 0) options.push_back("--empty-is-null");
        if (rng() % 3 == 0) options.push_back("--trim");
        if (rng() % 2) options.insert(options.end(), {"--threads", std::to_string(1 + rng() % 4)});

        TempDir dir;
        dir.write("a.parquet", build_text_parquet(rows_a, random_layout(rng, names_a)));
        const std::string b = csv_b ? "b.csv" : "b.parquet";
        dir.write(b, csv_b ? csv_text(rows_b, names_b) : build_text_parquet(rows_b, random_layout(rng, names_b)));
        expect_parts_give_whole(dir, "a.parquet", b, options);
        if (::testing::Test::HasFailure()) return;
    }
}

// NDJSON beside Parquet, and NDJSON whose member `late` only a late row of A
// holds: the columns are the whole file's in every part.
TEST(PartitionedNdjson, LateMemberIsAColumnOfEveryPart) {
    TempDir dir;
    std::string a, b;
    for (int i = 0; i < 60; ++i) {
        a += "{\"id\":\"" + std::to_string(i) + "\",\"v\":\"" + std::to_string(i % 7) + "\"}\n";
        b += "{\"id\":\"" + std::to_string(i + 3) + "\",\"v\":\"" + std::to_string(i % 5) +
             (i == 41 ? "\",\"late\":\"here\"}\n" : "\"}\n");
    }
    a += "{\"id\":\"99\",\"v\":null,\"late\":\"x\"}\n";
    dir.write("a.ndjson", a);
    dir.write("b.ndjson", b);
    // The split notes the late names as it reads the rows; options that name a
    // late column have the names gathered first.
    for (const std::vector<std::string>& options : {std::vector<std::string>{"--key", "id"},
                                                    {"--key", "id", "--compare", "late"},
                                                    {"--key", "id", "--ignore", "late"},
                                                    {"--key", "id", "--compare", "v"}})
        expect_parts_give_whole(dir, "a.ndjson", "b.ndjson", options);
    const std::vector<std::string> missing{"--key", "id", "--compare", "late,gone"};
    const e2e::RunOutputs whole =
        e2e::compare_outputs(dir, "a.ndjson", "b.ndjson", missing, {{"QUORVEX_PARTS", std::nullopt}});
    const e2e::RunOutputs split = e2e::compare_outputs(dir, "a.ndjson", "b.ndjson", missing, {{"QUORVEX_PARTS", "2"}});
    EXPECT_EQ(whole.status, 2);
    EXPECT_EQ(split.status, 2);
    EXPECT_EQ(split.err, whole.err);
    dir.write("b.parquet", e2e::read_file(e2e::data_path("parquet/pqdiff_wasm_b_dict_v1.parquet")));
    std::string c;
    for (int i = 0; i < 100; i += 3)
        c += "{\"id\":\"id-" + std::string(4 - std::to_string(i).size(), '0') + std::to_string(i) +
             "\",\"name\":\"n\",\"amount\":10}\n";
    c += "{\"id\":\"id-0999\",\"color\":\"red\",\"late\":1}\n";
    dir.write("c.ndjson", c);
    expect_parts_give_whole(dir, "c.ndjson", "b.parquet", {"--key", "id"});
}

}  // namespace
