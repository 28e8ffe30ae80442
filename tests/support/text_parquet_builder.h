// Test-only Parquet files of text columns (BYTE_ARRAY, version-1 pages), laid
// out the ways the narrow reader must read: PLAIN or dictionary-encoded pages,
// dictionaries that give way to PLAIN pages part of the way through a column,
// required or optional columns, any codec compress_as writes, several row groups.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "parquet_test_writer.h"

namespace quorvex::testing {

using TextCell = std::optional<std::string>;
using TextTable = std::vector<std::vector<TextCell>>;  // rows of cells

// Picks how a column's values are stored: inline as PLAIN strings, or as indices into the chunk's
// dictionary page.
enum class TextEncoding {
    Plain,
    Dictionary,
    // Dictionary pages in the first row group's first page, PLAIN from then on.
    DictionaryThenPlain,
};

// When optional is true, each page begins with definition levels and a null cell is written as a
// level alone; a required column has no levels.
struct TextColumnLayout {
    std::string name;
    bool optional = true;
    TextEncoding encoding = TextEncoding::Dictionary;
};

// Rows are cut into row groups of rows_per_group, then each group into pages of rows_per_page; for
// example 100 rows at 40 per page give pages of 40, 40 and 20 rows.
struct TextFileLayout {
    std::vector<TextColumnLayout> columns;
    int codec = 0;  // a chunk's codec code (compress_as)
    size_t rows_per_group = 100;
    size_t rows_per_page = 40;
};

namespace detail {

// The page body is compressed with compress_as. The uncompressed size is set only for a nonzero
// codec, so codec 0 keeps TestPage's own default.
inline TestPage text_page(int page_type, int encoding, int64_t count, const std::string& raw, int codec) {
    TestPage p;
    p.page_type = page_type;
    p.encoding = encoding;
    p.num_values = count;
    p.body = compress_as(codec, raw);
    if (codec != 0) p.uncompressed_size = static_cast<int64_t>(raw.size());
    return p;
}

// Returns the smallest width w with 2^w at least `values`, so indices 0..values-1 fit; 4 entries
// give 2, 5 give 3, and 0 or 1 entries give 0.
inline unsigned bit_width_for(size_t values) {
    unsigned width = 0;
    while (values > 1 && (size_t{1} << width) < values) ++width;
    return width;
}

}  // namespace detail

// A file holding `rows` (a null cell in a required column is written as "").
inline std::string build_text_parquet(const TextTable& rows, const TextFileLayout& layout) {
    // Every column is a string column, nullable exactly when its layout says optional.
    std::vector<TestColumn> schema;
    for (const auto& c : layout.columns) schema.push_back(string_column(c.name, c.optional));
    std::vector<TestRowGroup> groups;
    // Each pass makes one row group; 250 rows at 100 per group give groups of 100, 100 and 50
    // rows.
    for (size_t start = 0; start < rows.size(); start += layout.rows_per_group) {
        const size_t end = std::min(rows.size(), start + layout.rows_per_group);
        TestRowGroup group;
        group.num_rows = static_cast<int64_t>(end - start);
        for (size_t c = 0; c < layout.columns.size(); ++c) {
            const TextColumnLayout& column = layout.columns[c];
            TestChunk chunk;
            chunk.codec = layout.codec;
            chunk.uncompressed_total = true;
            // Both Dictionary and DictionaryThenPlain get a dictionary page in every row group's
            // chunk.
            const bool dictionary = column.encoding != TextEncoding::Plain;
            std::vector<std::string> entries;
            std::map<std::string, uint32_t> ids;
            if (dictionary) {
                // Entries are kept in first-seen order within this row group only. A null in an
                // optional column adds no entry, but a null in a required column is read as "" and
                // gets one.
                for (size_t r = start; r < end; ++r) {
                    std::string v = rows[r][c].value_or("");
                    if ((rows[r][c] || !column.optional) && !ids.count(v)) {
                        ids.emplace(v, static_cast<uint32_t>(entries.size()));
                        entries.push_back(v);
                    }
                }
                // Page type 2 is the dictionary page, holding its entries as PLAIN strings. It is
                // pushed before any data page, so it comes first in the chunk.
                chunk.pages.push_back(detail::text_page(2, kEncodingPlain, static_cast<int64_t>(entries.size()),
                                                        plain_strings(entries), layout.codec));
                chunk.dictionary_offset = true;
            }
            for (size_t page_start = start; page_start < end; page_start += layout.rows_per_page) {
                const size_t page_end = std::min(end, page_start + layout.rows_per_page);
                // page_start indexes the whole table, not the group. Under DictionaryThenPlain,
                // only the page that starts at row 0 uses indices, and every later page in every
                // group is PLAIN, even though each group still carries a dictionary page.
                const bool plain = column.encoding == TextEncoding::Plain ||
                                   (column.encoding == TextEncoding::DictionaryThenPlain && page_start > 0);
                std::string raw;
                if (column.optional) {
                    std::vector<bool> present;
                    for (size_t r = page_start; r < page_end; ++r) present.push_back(rows[r][c].has_value());
                    raw += v1_levels(presence_levels(present));
                }
                std::vector<std::string> values;
                std::vector<uint64_t> indices;
                for (size_t r = page_start; r < page_end; ++r) {
                    // Nulls of optional columns are marked only by their levels and get no value;
                    // the dictionary loop skipped the same cells, so ids.at below always finds the
                    // text.
                    if (column.optional && !rows[r][c]) continue;
                    std::string v = rows[r][c].value_or("");
                    if (plain) {
                        values.push_back(v);
                    } else {
                        indices.push_back(ids.at(v));
                    }
                }
                if (plain) {
                    raw += plain_strings(values);
                } else {
                    // A dictionary data page body is one byte of bit width, then the packed
                    // indices. A page whose cells are all null gets only the width byte.
                    const unsigned width = detail::bit_width_for(entries.size());
                    raw += static_cast<char>(width);
                    if (!indices.empty()) raw += packed_run(indices, width);
                }
                // Page type 0 is a data page. num_values counts every row of the page, nulls
                // included.
                chunk.pages.push_back(detail::text_page(0, plain ? kEncodingPlain : kEncodingRleDictionary,
                                                        static_cast<int64_t>(page_end - page_start), raw,
                                                        layout.codec));
            }
            group.chunks.push_back(std::move(chunk));
        }
        groups.push_back(std::move(group));
    }
    return build_parquet_file(schema, groups);
}

}  // namespace quorvex::testing
