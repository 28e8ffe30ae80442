// The Parquet column engine's ways by row groups against the ways they stand in
// for: value codes against the values, chunks against whole columns, the
// comparison by row groups against the reference comparison, key cells read again
// against key cells held, the key index filled by regions against one filled in
// row order.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/pqdiff/chunked_column_reader.h"
#include "engine/pqdiff/chunked_comparison.h"
#include "engine/pqdiff/column_comparison.h"
#include "engine/pqdiff/key_cells.h"
#include "engine/pqdiff/parquet_key_index.h"
#include "engine/pqdiff/parquet_values.h"
#include "engine/pqdiff/value_codes.h"
#include "input/parquet/byte_array_column.h"
#include "input/parquet/narrow_footer.h"
#include "text_parquet_builder.h"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

using Cells = std::vector<std::optional<std::string>>;

// The pool mixes case pairs, leading and trailing blanks, the empty text, a comma, a newline and
// multibyte text. It also holds values of eight bytes, just past the seven-byte short codes, long
// values that differ only in their last byte, and runs of 40 and 41 bytes.
const std::vector<std::string> kPool = {"",
                                        "a",
                                        "A",
                                        " a",
                                        "a ",
                                        "b",
                                        "1",
                                        "1.0",
                                        "é",
                                        "É",
                                        "x,y",
                                        "line\nbreak",
                                        "中文",
                                        "exactly7",
                                        "eight888",
                                        "a longer value of some bytes",
                                        "a longer value of some bytez",
                                        std::string(40, 'q'),
                                        std::string(41, 'q')};

// The three flags are set on default rules; numeric keeps its default.
ValueRules rules_of(bool trim, bool ignore_case, bool empty_is_null) {
    ValueRules r;
    r.trim = trim;
    r.ignore_case = ignore_case;
    r.empty_is_null = empty_is_null;
    return r;
}

// Every row's value of a column as read (dictionary-aware).
Cells cells_of(const ParquetColumnValues& v, std::string_view file) {
    // Each row is read through value_in, so dictionary-encoded columns resolve through their
    // dictionary. The view is copied into an owned string so that later comparisons do not depend
    // on the file buffer, and a null stays nullopt.
    Cells out;
    for (uint64_t r = 0; r < v.rows(); ++r) {
        auto value = value_in(v, file, r);
        out.push_back(value ? std::optional<std::string>(std::string(*value)) : std::nullopt);
    }
    return out;
}

TEST(PqdiffValueCodes, ShortValuesCodeExactlyLongOnesByTheirBytes) {
    // The second argument is the evaluation point of the long-value polynomial checked in
    // LongValuesFollowThePolynomial.
    const ValueCoder coder(ValueRules{}, 12345);
    EXPECT_EQ(coder.code(std::nullopt), kNullValueCode);
    // An empty view codes as null here, while code_of_text("") below does not.
    EXPECT_EQ(coder.code(std::string_view()), kNullValueCode);
    // Up to seven bytes a code is the value itself: never 0, never shared.
    std::set<uint64_t> seen;
    std::vector<std::string> shorts = {
        std::string("a"), std::string("a\0", 2), std::string("\0a", 2), std::string(7, '\xff'), "abcdefg", "abcdef"};
    for (const std::string& s : shorts) {
        const uint64_t code = coder.code(std::string_view(s));
        EXPECT_NE(code, kNullValueCode);
        EXPECT_TRUE(seen.insert(code).second) << s;
    }
    // The empty text (a value that normalises to "" without being null) is no null.
    EXPECT_NE(coder.code_of_text(""), kNullValueCode);
    // Longer values: equal bytes, equal codes; a thousand near neighbours of every
    // length from 8 to 80 bytes, all apart.
    std::mt19937_64 rng(7);
    // Every code goes into the one `seen` set, so the check also catches collisions across lengths
    // and with the short values. Each neighbour flips the lowest bit of one byte.
    for (size_t n = 8; n <= 80; ++n) {
        std::string base(n, 'x');
        for (auto& c : base) c = static_cast<char>('a' + rng() % 26);
        EXPECT_EQ(coder.code(std::string_view(base)), coder.code(std::string_view(std::string(base))));
        for (size_t at = 0; at < n; ++at) {
            std::string other = base;
            other[at] = static_cast<char>(other[at] ^ 1);
            EXPECT_TRUE(seen.insert(coder.code(std::string_view(other))).second) << n << " " << at;
        }
        // A trailing zero byte or one byte less is another value.
        EXPECT_TRUE(seen.insert(coder.code(std::string_view(base + std::string(1, '\0')))).second);
        // The one-byte-shorter value is a short code when n is 8, so its check is waived there.
        EXPECT_TRUE(seen.insert(coder.code(std::string_view(base).substr(0, n - 1))).second || n - 1 <= 7);
    }
}

// The code of a long value is its polynomial over 2^61 − 1, one seven-byte piece at a time.
TEST(PqdiffValueCodes, LongValuesFollowThePolynomial) {
    // The reference computation starts with h equal to the length. It folds the value in
    // seven-byte little-endian pieces with h = h * point + piece mod 2^61 − 1, then sets bit 63.
    // For n = 9 there are two pieces, bytes 0–6 and 7–8, so h = ((9 * point + piece0) * point +
    // piece1) mod p. Short codes hold at most seven bytes and leave bit 63 clear.
    const uint64_t point = 987654321987ull;
    const ValueCoder coder(ValueRules{}, point);
    constexpr uint64_t p = (1ull << 61) - 1;
    // Both operands are below 2^61, so the product needs up to 122 bits; the unsigned __int128
    // keeps it whole until it is reduced.
    auto mul = [](uint64_t a, uint64_t b) {
        __extension__ using u128 = unsigned __int128;
        return static_cast<uint64_t>(static_cast<u128>(a) * b % p);
    };
    std::mt19937_64 rng(11);
    for (size_t n = 8; n <= 100; ++n) {
        std::string s(n, ' ');
        for (auto& c : s) c = static_cast<char>(rng());
        uint64_t h = n;
        for (size_t i = 0; i < n; i += 7) {
            uint64_t piece = 0;
            for (size_t j = 0; j < 7 && i + j < n; ++j)
                piece |= static_cast<uint64_t>(static_cast<uint8_t>(s[i + j])) << (8 * j);
            h = (mul(h, point % p) + piece) % p;
        }
        EXPECT_EQ(coder.code(std::string_view(s)), (1ull << 63) | h) << n;
    }
}

TEST(PqdiffValueCodes, CodesFollowTheValueRules) {
    const ValueCoder trim(rules_of(true, false, false));
    EXPECT_EQ(trim.code(std::string_view(" a ")), trim.code(std::string_view("a")));
    EXPECT_EQ(trim.code(std::string_view("  ")), kNullValueCode);  // trims to nothing: as an empty value
    const ValueCoder empty_null(rules_of(true, false, true));
    EXPECT_EQ(empty_null.code(std::string_view("  ")), kNullValueCode);
    const ValueCoder lower(rules_of(false, true, false));
    // These values are longer than seven bytes, so the case folding of É and é is checked through
    // the polynomial path.
    EXPECT_EQ(lower.code(std::string_view("ÉCOLE DES LONGS MOTS")),
              lower.code(std::string_view("école des longs mots")));
    // Cells compare by their bytes under every rule: invalid UTF-8 is not the
    // replacement character it is shown as.
    for (const ValueCoder* coder : {&lower, &trim}) {
        // EF BF BD is the UTF-8 form of U+FFFD. A lone 0xff must not fold into it, and two
        // different invalid bytes must stay apart.
        EXPECT_NE(coder->code(std::string_view("\xff")), coder->code(std::string_view("\xEF\xBF\xBD")));
        EXPECT_NE(coder->code(std::string_view("\xff")), coder->code(std::string_view("\xfe")));
    }
    const ValueCoder raw(ValueRules{});
    EXPECT_NE(raw.code(std::string_view("\xff")), raw.code(std::string_view("\xEF\xBF\xBD")));
}

// Under --numeric, every way of writing one number codes alike, each number apart,
// and no number as a text; the texts that are not numbers code as code() codes them.
TEST(PqdiffValueCodes, TextsThatReadAsNumbersCodeAsTheirNumbers) {
    ValueRules numeric;
    numeric.numeric = true;
    // These rules also trim, ignore case and treat the empty text as null, so the numeric reading
    // is checked under every other rule at once.
    ValueRules numeric_trim = rules_of(true, true, true);
    numeric_trim.numeric = true;
    for (const ValueRules& rules : {numeric, numeric_trim}) {
        const ValueCoder coder(rules);
        auto code = [&](std::string_view v) { return coder.code_number_or_text(v); };
        // The long fraction reads as the same number as "1": digits beyond the precision kept do
        // not split a number.
        for (std::string_view one : {"1.0", "+1", "1e0", "1E0", "01", "1.000000000000000000001"})
            EXPECT_EQ(code(one), code("1")) << one;
        EXPECT_EQ(code("-0"), code("0"));
        EXPECT_EQ(code("-0.0"), code("+0"));
        EXPECT_EQ(code(".5"), code("5e-1"));
        std::set<uint64_t> numbers;
        for (std::string_view n : {"0", "1", "-1", "2", "0.1", "0.30000000000000004", "9007199254740993", "1e300",
                                   "-1e-300", "4294967296", "4294967297"})
            EXPECT_TRUE(numbers.insert(code(n)).second) << n;
        for (std::string_view text :
             {"abc", "1,0", "1.0.0", "NaN", "inf", "1e400", "-", "e5", "x1", "a long text, past seven bytes"}) {
            EXPECT_EQ(code(text), coder.code(text)) << text;
            EXPECT_EQ(numbers.count(code(text)), 0u) << text;
        }
        EXPECT_EQ(code(""), kNullValueCode);
        EXPECT_EQ(code(" 1 "), code("1"));  // a number reads past the blanks around it, trimmed or not
    }
    const ValueCoder trimmed(numeric_trim);
    // With trimming on, a text of blanks only trims to empty and codes as null.
    EXPECT_EQ(trimmed.code_number_or_text("   "), kNullValueCode);
}

// Random text tables in every layout the narrow reader reads.
TextTable random_table(std::mt19937_64& rng, size_t rows, size_t columns, bool nulls) {
    // When nulls are allowed, about one cell in seven is null. About a third of the other cells
    // get a number from 0 to 49 appended, so values repeat often but not always.
    TextTable table;
    for (size_t r = 0; r < rows; ++r) {
        std::vector<TextCell> row;
        for (size_t c = 0; c < columns; ++c) {
            if (nulls && rng() % 7 == 0)
                row.push_back(std::nullopt);
            else
                row.push_back(kPool[rng() % kPool.size()] + (rng() % 3 == 0 ? std::to_string(rng() % 50) : ""));
        }
        table.push_back(std::move(row));
    }
    return table;
}

// Each column takes one of three text encodings, and the codec is 0 or 1. A row group holds 1 to
// 60 rows and a page 1 to 25, so boundaries fall at varied rows, down to one row each.
TextFileLayout random_layout(std::mt19937_64& rng, size_t columns, bool optional) {
    TextFileLayout layout;
    for (size_t c = 0; c < columns; ++c)
        layout.columns.push_back({"c" + std::to_string(c), optional, static_cast<TextEncoding>(rng() % 3)});
    layout.codec = static_cast<int>(rng() % 2);
    layout.rows_per_group = 1 + rng() % 60;
    layout.rows_per_page = 1 + rng() % 25;
    return layout;
}

TEST(NarrowParquetChunks, EachChunkReadsAsTheWholeColumnReadsIt) {
    std::mt19937_64 rng(3);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const bool optional = rng() % 2 == 0;
        const TextTable table = random_table(rng, rng() % 200, 3, optional);
        const std::string file = build_text_parquet(table, random_layout(rng, 3, optional));
        auto footer = read_parquet_footer(file, "p.parquet");
        ASSERT_TRUE(footer.has_value()) << footer.error().message;
        for (uint64_t column = 0; column < 3; ++column) {
            auto whole = read_parquet_column_values(file, column, "p.parquet");
            ASSERT_TRUE(whole.has_value()) << whole.error().message;
            Cells chunked;
            bool any_plain = false;
            uint64_t dictionary = 0;
            // One buffer set serves every row group, so state left over from one chunk would show
            // up as wrong cells in the next.
            ChunkReadBuffers buffers;  // kept from chunk to chunk
            for (uint64_t g = 0; g < footer->row_groups.size(); ++g) {
                ASSERT_TRUE(read_parquet_column_chunk(file, *footer, column, g, "p.parquet", buffers).has_value());
                EXPECT_EQ(buffers.values.rows(), static_cast<uint64_t>(footer->row_groups[g][column].num_values));
                auto cells = cells_of(buffers.values, file);
                chunked.insert(chunked.end(), cells.begin(), cells.end());
                any_plain = any_plain || buffers.went_plain;
                dictionary += buffers.values.dictionary.size();
            }
            EXPECT_EQ(chunked, cells_of(*whole, file));
            // The whole column counts as dictionary-encoded only when no chunk fell back to PLAIN
            // and there is a dictionary entry or at least one row. An empty column whose chunks
            // never went PLAIN also counts.
            EXPECT_EQ(whole->dictionary_encoded, !any_plain && (dictionary > 0 || !chunked.empty()));
            EXPECT_EQ(whole->dictionary.size(), dictionary);
        }
    }
}

// A stretch of rows [from, to) of a chunk reads the pages that hold any of them,
// whole, and passes over the others: its values are the whole chunk's from the
// first row of the page that holds `from` to the end of the page that holds the
// last row wanted. Dictionary, PLAIN and dictionary-then-PLAIN pages, nulls and
// Snappy, through a worker's buffers kept from stretch to stretch.
TEST(NarrowParquetChunks, AStretchReadsThePagesThatHoldItsRows) {
    std::mt19937_64 rng(11);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const bool optional = rng() % 2 == 0;
        const TextTable table = random_table(rng, 1 + rng() % 200, 2, optional);
        const TextFileLayout layout = random_layout(rng, 2, optional);
        const std::string file = build_text_parquet(table, layout);
        auto footer = read_parquet_footer(file, "p.parquet");
        ASSERT_TRUE(footer.has_value()) << footer.error().message;
        const uint64_t page = layout.rows_per_page;
        // `whole` never sets row_from or row_to, so it reads the full chunk. `stretch` gets a new
        // range before each read.
        ChunkReadBuffers whole, stretch;
        for (uint64_t column = 0; column < 2; ++column) {
            for (uint64_t g = 0; g < footer->row_groups.size(); ++g) {
                ASSERT_TRUE(read_parquet_column_chunk(file, *footer, column, g, "p.parquet", whole).has_value());
                const Cells all = cells_of(whole.values, file);
                const uint64_t rows = all.size();
                for (uint64_t from = 0; from < rows; from += 1 + rng() % 7) {
                    // `to` lies in (from, rows], and rows - from is at least 1 because from <
                    // rows.
                    const uint64_t to = from + 1 + rng() % (rows - from);
                    SCOPED_TRACE("rows " + std::to_string(from) + " to " + std::to_string(to) + " of " +
                                 std::to_string(rows));
                    stretch.row_from = from;
                    stretch.row_to = to;
                    ASSERT_TRUE(
                        read_parquet_column_chunk(file, *footer, column, g, "p.parquet", stretch).has_value());
                    // The expected stretch runs from `from` rounded down to a page boundary to
                    // `to` rounded up, capped at the chunk's rows. With pages of 10, from = 13, to
                    // = 27 and 25 rows, it is rows 10 to 25.
                    const uint64_t first = from / page * page;
                    const uint64_t last = std::min(rows, (to + page - 1) / page * page);
                    EXPECT_EQ(stretch.first_row, first);
                    EXPECT_EQ(cells_of(stretch.values, file),
                              Cells(all.begin() + static_cast<std::ptrdiff_t>(first),
                                    all.begin() + static_cast<std::ptrdiff_t>(last)));
                }
            }
        }
    }
}

TEST(NarrowParquetChunks, AWindowTakesTheExpandedBytesOrRefusesThem) {
    const TextTable table = {{"alpha"}, {"beta"}, {std::nullopt}, {"gamma"}};
    const std::string file = build_text_parquet(table, {{{"v", true, TextEncoding::Plain}}, 1, 10, 2});
    auto footer = read_parquet_footer(file, "p.parquet");
    ASSERT_TRUE(footer.has_value());
    // The window is sized to the chunk's uncompressed total, so the expanded pages fit in it.
    std::string window(footer->row_groups[0][0].total_uncompressed_size, '\0');
    // The third field is the offset the window starts at: a handle's offset minus 1000 gives the
    // position inside the window.
    ExpandedWindow w{window.data(), window.size(), 1000};
    ChunkReadBuffers buffers;
    ASSERT_TRUE(read_parquet_column_chunk(file, *footer, 0, 0, "p.parquet", buffers, &w).has_value());
    // The expanded bytes went into the window, so the buffers' own expanded storage stays empty.
    EXPECT_TRUE(buffers.values.expanded.empty());
    const ValueHandle first = buffers.values.handles[0];
    EXPECT_EQ(std::string_view(window.data() + value_offset(first) - 1000, value_length(first)), "alpha");
    // Ten bytes cannot hold the expanded pages, so the read is refused rather than spilling past
    // the window.
    ExpandedWindow small{window.data(), 10, 0};
    EXPECT_FALSE(read_parquet_column_chunk(file, *footer, 0, 0, "p.parquet", buffers, &small).has_value());
}

TEST(PqdiffChunkedColumns, ColumnsReadByChunksEqualColumnsReadWhole) {
    std::mt19937_64 rng(5);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const bool optional = rng() % 2 == 0;
        const TextTable table = random_table(rng, rng() % 300, 3, optional);
        const std::string file = build_text_parquet(table, random_layout(rng, 3, optional));
        auto footer = read_parquet_footer(file, "p.parquet");
        ASSERT_TRUE(footer.has_value());
        std::vector<ColumnToRead> columns;
        for (uint64_t c = 0; c < 3; ++c) columns.push_back(ColumnToRead{file, &*footer, c, "p.parquet", false});
        // One to eight threads; the result holds one expected per column, in column order.
        auto read = read_columns_by_chunks(columns, 1 + rng() % 8);
        ASSERT_TRUE(read.has_value());
        for (uint64_t c = 0; c < 3; ++c) {
            auto whole = read_parquet_column_values(file, c, "p.parquet");
            ASSERT_TRUE(whole.has_value());
            ASSERT_TRUE((*read)[c].has_value()) << (*read)[c].error().message;
            const ParquetColumnValues& v = *(*read)[c];
            EXPECT_EQ(v.dictionary_encoded, whole->dictionary_encoded);
            EXPECT_EQ(v.rows(), whole->rows());
            EXPECT_EQ(cells_of(v, file), cells_of(*whole, file));
            EXPECT_EQ(v.dictionary.size(), whole->dictionary.size());
            if (v.dictionary_encoded) {
                // Dictionary indices are compared only when the column is dictionary-encoded.
                EXPECT_EQ(v.indices, whole->indices);
            }
        }
    }
    // A column the chunks cannot read gives the whole-column reader's error, word for word.
    const std::string broken =
        build_parquet_file({string_column("v")}, {{3, {{0, {v1(3, plain_strings({"a", "b"}))}}}}});
    auto footer = read_parquet_footer(broken, "p.parquet");
    ASSERT_TRUE(footer.has_value());
    auto read = read_columns_by_chunks({ColumnToRead{broken, &*footer, 0, "p.parquet", false}}, 4);
    ASSERT_TRUE(read.has_value());
    auto whole = read_parquet_column_values(broken, 0, "p.parquet");
    ASSERT_FALSE(whole.has_value());
    ASSERT_FALSE((*read)[0].has_value());
    // Both the message and the fallback flag must match, so a caller acts on a chunked failure
    // just as on a whole-column one.
    EXPECT_EQ((*read)[0].error().message, whole.error().message);
    EXPECT_EQ((*read)[0].error().fallback, whole.error().fallback);
}

// One compared column's result, the way the reference gives it and the way by row groups.
void expect_same_result(const ColumnCompareResult& x, const ColumnCompareResult& y) {
    // Every field is compared, and the changes element by element: pair, then the A and B values.
    EXPECT_EQ(x.bitset, y.bitset);
    EXPECT_EQ(x.changed, y.changed);
    EXPECT_EQ(x.blanked, y.blanked);
    EXPECT_EQ(x.filled, y.filled);
    ASSERT_EQ(x.changes.size(), y.changes.size());
    for (size_t i = 0; i < x.changes.size(); ++i) {
        EXPECT_EQ(x.changes[i].pair, y.changes[i].pair);
        EXPECT_EQ(x.changes[i].a, y.changes[i].a);
        EXPECT_EQ(x.changes[i].b, y.changes[i].b);
    }
    EXPECT_EQ(x.a_samples, y.a_samples);
    EXPECT_EQ(x.b_samples, y.b_samples);
}

TEST(PqdiffChunkedComparison, AgreesWithTheReferenceComparison) {
    std::mt19937_64 rng(9);
    const std::vector<std::string> names = {"c0", "c1", "c2", "c3", "c4"};
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const size_t rows_a = rng() % 400, rows_b = rng() % 400;
        const bool optional = rng() % 2 == 0;
        const TextTable a = random_table(rng, rows_a, names.size(), optional);
        const TextTable b = random_table(rng, rows_b, names.size(), optional);
        const std::string file_a = build_text_parquet(a, random_layout(rng, names.size(), optional));
        const std::string file_b = build_text_parquet(b, random_layout(rng, names.size(), optional));
        // Pairs: A's rows rising, each with a B row of its own.
        std::vector<uint32_t> b_order(rows_b);
        for (uint32_t i = 0; i < rows_b; ++i) b_order[i] = i;
        std::shuffle(b_order.begin(), b_order.end(), rng);
        MatchedKeys matched;
        for (uint32_t r = 0, next = 0; r < rows_a && next < rows_b; ++r) {
            if (rng() % 5 == 0) continue;
            matched.a_rows.push_back(r);
            matched.b_rows.push_back(b_order[next++]);
        }
        // Added ids come from the end of the shuffled order. Removed ids are drawn at random and
        // may repeat.
        for (uint32_t i = 0; i < 3 && i < rows_b; ++i) matched.added.ids.push_back(b_order[rows_b - 1 - i]);
        for (uint32_t i = 0; i < 3 && i < rows_a; ++i)
            matched.removed.ids.push_back(static_cast<uint32_t>(rng() % rows_a));
        const ValueRules rules = rules_of(rng() % 2, rng() % 2, rng() % 2);
        ColumnCompareContext c;
        c.file_a = file_a;
        c.file_b = file_b;
        c.names_a = &names;
        c.names_b = &names;
        c.path_a = "a";
        c.path_b = "b";
        c.compared = &names;
        c.rows_a = rows_a;
        c.rows_b = rows_b;
        c.matched = &matched;
        c.rules = &rules;
        // A limit of two rows, about one round in three, exercises the cap on kept change samples.
        c.max_rows = rng() % 3 == 0 ? 2 : 1000;
        c.keep_rows = rng() % 4 != 0;
        c.threads = 1 + rng() % 8;
        // The generated files must qualify for the chunked way; otherwise the comparison below
        // would not test it.
        ASSERT_TRUE(chunked_comparison_applies(c));
        auto footer_a = read_parquet_footer(file_a, "a");
        auto footer_b = read_parquet_footer(file_b, "b");
        ASSERT_TRUE(footer_a && footer_b);
        auto run = start_chunked_comparison(c, &*footer_a, &*footer_b);
        ASSERT_TRUE(run.has_value() && run->has_value());
        // Columns are compared in groups of at most max_width, and each job's result is checked
        // against compare_one_column for the same column.
        for (uint64_t from = 0; from < names.size(); from += (*run)->max_width) {
            const uint64_t to = std::min<uint64_t>(names.size(), from + (*run)->max_width);
            auto group = compare_column_group_by_chunks(**run, from, to);
            ASSERT_TRUE(group.has_value()) << group.error().message;
            for (uint64_t job = from; job < to; ++job) {
                SCOPED_TRACE(job);
                ASSERT_TRUE((*group)[job - from].has_value());
                auto reference = compare_one_column(c, job);
                ASSERT_TRUE(reference.has_value());
                expect_same_result(*(*group)[job - from], *reference);
            }
        }
        // And through the phase's entry, which takes the same way.
        auto all = compare_columns_parallel(c);
        ASSERT_TRUE(all.has_value());
        for (uint64_t job = 0; job < names.size(); ++job) expect_same_result((*all)[job], *compare_one_column(c, job));
    }
}

TEST(PqdiffKeyCells, ReadAgainEqualTheCellsHeld) {
    std::mt19937_64 rng(13);
    for (int round = 0; round < 10; ++round) {
        const TextTable table = random_table(rng, 1 + rng() % 300, 2, true);
        const std::string file = build_text_parquet(table, random_layout(rng, 2, true));
        auto footer = read_parquet_footer(file, "p.parquet");
        ASSERT_TRUE(footer.has_value());
        ParquetKeySide held;
        for (uint64_t c = 0; c < 2; ++c)
            held.columns.push_back(MappedColumn{*read_parquet_column_values(file, c, "p.parquet"), file});
        held.rows = table.size();
        std::vector<uint32_t> rows;
        for (uint32_t r = 0; r < table.size(); ++r)
            if (rng() % 3 == 0) rows.push_back(r);
        const ValueRules rules = rules_of(rng() % 2, rng() % 2, rng() % 2);
        KeyColumnsInFile source{file, &*footer, {0, 1}, "p.parquet", false};
        // Keys held in memory are read once through `held`. An empty side makes fetch_key_cells
        // read the same rows again from the file, and both must give equal cells.
        auto from_memory = fetch_key_cells(held, source, rows, rules, 4);
        auto again = fetch_key_cells(ParquetKeySide{}, source, rows, rules, 4);
        ASSERT_TRUE(from_memory.has_value() && again.has_value());
        EXPECT_EQ(*from_memory, *again);
    }
}

// A table of several regions, filled on several threads, holds the keys, first
// rows and counts of the rows in order, whatever the thread count.
TEST(PqdiffKeyIndex, RegionsHoldTheKeysOfTheRowsInOrder) {
    std::mt19937_64 rng(17);
    Cells keys;
    // 120000 rows drawn from 90000 key texts give many repeated keys; about one row in fifty is
    // null.
    for (int i = 0; i < 120000; ++i) {
        if (rng() % 50 == 0)
            keys.push_back(std::nullopt);
        else
            keys.push_back("k" + std::to_string(rng() % 90000));
    }
    std::string file;
    ParquetColumnValues v;
    for (const auto& key : keys) {
        if (!key) {
            v.handles.push_back(kNullValueHandle);
            continue;
        }
        // A handle packs the offset and length into the concatenated `file` string, so the column
        // reads its keys from that string as it would from a file.
        v.handles.push_back(pack_value_handle(file.size(), key->size()));
        file += *key;
    }
    ParquetKeySide side;
    side.columns.push_back(MappedColumn{std::move(v), file});
    side.key_ids.resize(1);
    side.rows = keys.size();
    std::map<std::string, std::pair<uint32_t, uint32_t>> expected;  // key: first row, count
    for (uint32_t r = 0; r < keys.size(); ++r) {
        // Null keys are grouped under "", which no real key equals because every key starts with
        // "k". The first row seen for a key stays, and its count grows with each repeat.
        auto [at, fresh] = expected.emplace(keys[r].value_or(""), std::make_pair(r, 0u));
        ++at->second.second;
    }
    std::vector<std::pair<uint32_t, uint32_t>> in_order;
    for (const auto& [key, first_count] : expected) in_order.push_back(first_count);
    // Sorting by first row gives the key ids in order of each key's first appearance, the order
    // the index must assign.
    std::sort(in_order.begin(), in_order.end());
    UninitializedVector<uint32_t> slots;
    for (uint64_t threads : {1, 3, 8}) {
        auto index = build_parquet_key_index({false}, side, {}, threads);
        ASSERT_TRUE(index.has_value());
        EXPECT_LT(index->probe_mask, index->slot_mask);  // filled by regions
        ASSERT_EQ(index->keys(), in_order.size());
        for (size_t id = 0; id < in_order.size(); ++id) {
            ASSERT_EQ(index->first_rows[id], in_order[id].first);
            ASSERT_EQ(index->row_counts[id], in_order[id].second);
        }
        // The first run's slots are kept, and every later thread count must fill the slot table
        // identically.
        if (slots.empty())
            slots = index->slots;
        else
            EXPECT_EQ(index->slots, slots);
        // Every key finds its first row.
        for (size_t id = 0; id < in_order.size(); id += 97) {
            const uint32_t row = in_order[id].first;
            EXPECT_EQ(
                probe_parquet_key_index({false}, *index, side, side, row, hash_parquet_key({false}, side, row, {}), {}),
                row);
        }
    }
}

}  // namespace
