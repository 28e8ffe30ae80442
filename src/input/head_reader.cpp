#include "input/head_reader.h"

#include <algorithm>
#include <utility>

#include "base/alloc.h"
#include "base/parallel.h"
#include "input/byte_reader.h"
#include "input/column_limit.h"
#include "input/input_text.h"
#include "input/json_column_union.h"
#include "input/parquet/column_decoding.h"
#include "input/parquet/file_metadata.h"
#include "input/row_scan.h"
#include "input/slab.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelHeadRows = "the rows of head";
constexpr std::string_view kLabelHeadLayout = "the column layout of head";

// ---------------------------------------------------------------------------
// Parquet.

// The columns of a Parquet input from its footer alone, with the footer's row count.
Result<InputColumns> describe_parquet_input(const ParquetInput& input) {
    InputColumns out;
    out.kind_name = "parquet";
    out.column_names = input.column_names;
    out.row_count = input.meta->total_rows;
    for (const ParquetColumnInfo& column : input.meta->columns) out.nested.push_back(column.nested);
    return out;
}

// The first `rows` rows of a Parquet input (rows > 0), every column but the
// nested ones decoded with `threads` threads and no further than the pages that
// hold those rows. Each column of the file is decoded by its own position, so a
// name that the schema repeats still shows its own values.
Result<std::vector<std::vector<std::string>>> read_parquet_head_rows(const ParquetInput& input, uint64_t rows,
                                                                     uint64_t threads) {
    std::vector<std::vector<std::string>> out;
    if (input.meta->total_rows == 0) return out;
    std::vector<std::optional<uint64_t>> columns;
    TRY(try_reserve_more(columns, input.column_names.size(), kLabelHeadLayout));
    for (uint64_t c = 0; c < input.column_names.size(); ++c)
        if (!input.meta->columns[c].nested) columns.emplace_back(c);
    const uint64_t n = columns.size();
    auto decoded = TRY(decode_parquet_column_indices(input, columns, threads, rows));

    InputSlab slab = InputSlab::from_buffer(std::move(decoded.text));
    TRY(try_reserve_more(out, decoded.rows, kLabelHeadRows));
    for (uint64_t r = 0; r < decoded.rows; ++r) {
        std::vector<std::string> cells;
        TRY(try_reserve_more(cells, n, kLabelHeadRows));
        const FieldHandle* row = decoded.handles.data() + r * n;
        for (uint64_t c = 0; c < n; ++c) cells.push_back(field_handle_to_string(slab, row[c]));
        out.push_back(std::move(cells));
    }
    return out;
}

// ---------------------------------------------------------------------------

// A layout that wants every header column in order: header position i feeds
// slot i (a repeated CSV name still reads its own field); in NDJSON every key is
// read to the end of its object and the last occurrence of a repeated key wins,
// so a name repeated in the header shows its value in its first column only.
Result<ColumnLayout> build_head_layout(const TextInput& input) {
    const uint64_t n = input.header.size();
    if (input.slab.mode() == EscapeMode::Json) {
        std::vector<std::optional<std::string>> names;
        TRY(try_reserve_more(names, n, kLabelHeadLayout));
        for (const std::string& name : input.header) names.emplace_back(name);
        auto table = TRY(build_json_key_table(names, 0));
        return ColumnLayout(std::move(table));
    }
    std::vector<std::optional<uint64_t>> positions;
    TRY(try_reserve_more(positions, n, kLabelHeadLayout));
    for (uint64_t i = 0; i < n; ++i) positions.emplace_back(i);
    auto map = TRY(build_csv_column_map(input.delimiter, positions));
    return ColumnLayout(std::move(map));
}

}  // namespace

std::string_view input_kind_name(const OpenedInput& input) {
    if (const auto* text = std::get_if<TextInput>(&input))
        return text->slab.mode() == EscapeMode::Json ? "ndjson" : "csv";
    return "parquet";
}

namespace {

constexpr uint64_t kFirstDecodedBytes = 64 * 1024;

// Where the first `rows` rows of an opened text input end (from its data offset),
// and how many there are, their handles given to `on_row` (which may fail). A CSV
// blank line is a row of empty cells; an NDJSON one is no row at all.
template <class OnRow>
Result<std::pair<uint64_t, uint64_t>> walk_text_rows(const TextInput& input, uint64_t rows, OnRow&& on_row) {
    if (rows == 0) return std::pair<uint64_t, uint64_t>{0, std::min(input.data_offset, input.slab.size())};
    auto layout = TRY(build_head_layout(input));
    const uint64_t n = input.header.size();
    auto row = TRY(try_alloc_filled<FieldHandle>(n, kNullHandle, kLabelHeadRows));

    const InputSlab& slab = input.slab;
    const char* text = slab.data();
    const uint64_t length = slab.size();
    const bool json = slab.mode() == EscapeMode::Json;
    uint64_t p = std::min(input.data_offset, length);
    uint64_t count = 0;
    while (count < rows) {
        if (json) p = skip_blank_lines(EscapeMode::Json, text, length, p, length);
        if (p >= length) break;
        std::fill(row.begin(), row.end(), kNullHandle);
        uint64_t next = parse_row_fields(layout, text, length, p, length, row.data(), n);
        check_invariant(next > p, "a head row that does not advance");
        TRY(on_row(row));
        ++count;
        p = next;
    }
    return std::pair<uint64_t, uint64_t>{count, p};
}

// Whether the decoded start of an input holds its header and first `rows` rows
// whole: the text goes on past them (a row that ends where the start ends may be
// cut). In NDJSON the header is the first row.
Result<bool> start_holds_rows(const TextInput& input, uint64_t rows) {
    if (input.slab.mode() == EscapeMode::Json) rows = std::max<uint64_t>(rows, 1);
    auto walked = TRY(walk_text_rows(input, rows, [](const std::vector<FieldHandle>&) -> Status { return {}; }));
    if (rows == 0) return input.data_offset < input.slab.size();
    return walked.first == rows && walked.second < input.slab.size();
}

// How far an NDJSON text is read: as far as the rows wanted, or to its end (its
// columns are the member names of all its rows).
enum class NdjsonReach { Rows, WholeText };

// An input whose text is decoded as it is read, opened from no more of its start
// than the header and the first `rows` rows need: the start read so far is
// doubled until it holds them or the text ends.
Result<OpenedInput> open_decoded_start(const std::string& path, ByteReader& reader, uint64_t rows,
                                       std::optional<char32_t> delimiter, NdjsonReach reach) {
    if (delimiter) (void)TRY(check_delimiter_option(*delimiter));
    std::string start;
    bool ended = false;
    for (;;) {
        const uint64_t had = start.size();
        const uint64_t more = std::max<uint64_t>(kFirstDecodedBytes, had);
        if (had + more > kMaxTextInputBytes)
            return fail(path + " is too large to read: its first rows pass " + std::to_string(kMaxTextInputBytes) +
                        " bytes");
        try {
            start.resize(static_cast<size_t>(had + more));
        } catch (const std::bad_alloc&) {
            return std::unexpected(make_out_of_memory_error("the start of " + path, had + more));
        }
        uint64_t filled = 0;
        std::optional<RunError> failure;
        while (filled < more) {
            auto got = reader.read(start.data() + had + filled, more - filled);
            if (!got) {
                failure = std::move(got).error();
                break;
            }
            if (*got == 0) break;
            filled += *got;
        }
        start.resize(static_cast<size_t>(had + filled));
        ended = filled < more;
        if (failure) {
            // A text that cannot be read on (a damaged or truncated file) still
            // shows the rows before the damage, when they are whole.
            auto opened = open_input_from_slab(InputSlab::from_buffer(std::move(start)), path, delimiter);
            const auto* text = opened ? std::get_if<TextInput>(&*opened) : nullptr;
            // NDJSON read to its end needs every row.
            const bool whole =
                reach == NdjsonReach::WholeText && text != nullptr && text->slab.mode() == EscapeMode::Json;
            if (text != nullptr && !whole && TRY(start_holds_rows(*text, rows))) return opened;
            return std::unexpected(std::move(*failure));
        }

        std::string copy;
        try {
            copy = ended ? std::move(start) : start;
        } catch (const std::bad_alloc&) {
            return std::unexpected(make_out_of_memory_error("the start of " + path, start.size()));
        }
        auto opened = open_input_from_slab(InputSlab::from_buffer(std::move(copy)), path, delimiter);
        if (ended) return opened;
        // An error may come from a header cut short: more of the start settles it.
        if (!opened) continue;
        const auto* text = std::get_if<TextInput>(&*opened);
        if (text != nullptr && reach == NdjsonReach::WholeText && text->slab.mode() == EscapeMode::Json) continue;
        if (text == nullptr || TRY(start_holds_rows(*text, rows))) return opened;
    }
}

// The opened input at `path` for a reader that wants no more than the first
// `rows` rows: a plain file is mapped; other inputs are decoded no further than
// those rows need, or, with WholeText, to the end when they are NDJSON.
Result<OpenedInput> open_input_for_rows(const std::string& path, uint64_t rows, std::optional<char32_t> delimiter,
                                        NdjsonReach reach = NdjsonReach::Rows) {
    if (holds_decoded_text(path)) return open_input(path, delimiter);
    {
        auto source = TRY(open_input_source(path));
        if (source.decoded) return open_decoded_start(path, *source.decoded, rows, delimiter, reach);
    }
    return open_input(path, delimiter);  // a plain file, mapped
}

}  // namespace

Result<InputColumns> describe_input_columns(const std::string& path, std::optional<char32_t> delimiter) {
    auto opened = TRY(open_input_for_rows(path, 0, delimiter, NdjsonReach::WholeText));
    if (auto* parquet = std::get_if<ParquetInput>(&opened)) return describe_parquet_input(*parquet);
    InputColumns out;
    out.kind_name = std::string(input_kind_name(opened));
    TextInput& text = std::get<TextInput>(opened);
    TRY(complete_json_header(text, available_parallelism()));
    out.column_names = std::move(text.header);
    // The mapping goes with `opened`; the row count would need a full read.
    return out;
}

Result<std::vector<std::vector<std::string>>> read_text_head_rows(const TextInput& input, uint64_t rows) {
    std::vector<std::vector<std::string>> out;
    const uint64_t n = input.header.size();
    TRY(walk_text_rows(input, rows, [&](const std::vector<FieldHandle>& row) -> Status {
        std::vector<std::string> cells;
        TRY(try_reserve_more(cells, n, kLabelHeadRows));
        for (FieldHandle h : row) cells.push_back(field_handle_to_string(input.slab, h));
        TRY(try_push(out, std::move(cells), kLabelHeadRows));
        return {};
    }));
    return out;
}

Result<HeadRows> read_head_rows(const std::string& path, uint64_t rows, std::optional<char32_t> delimiter,
                                uint64_t threads) {
    auto opened = TRY(open_input_for_rows(path, rows, delimiter));
    // NDJSON shows the member names of the rows it shows.
    if (auto* text = std::get_if<TextInput>(&opened)) TRY(extend_json_header_over_rows(*text, rows));
    HeadRows out;
    // Rows are read with every column wanted: a file wider than a row can hold is
    // refused before anything is built per column.
    if (rows > 0) TRY(check_wanted_column_count(input_column_names(opened).size()));
    out.column_names = comparable_column_names(opened);
    if (rows == 0) return out;
    if (auto* parquet = std::get_if<ParquetInput>(&opened)) {
        auto body = TRY(read_parquet_head_rows(*parquet, rows, threads));
        out.rows = std::move(body);
        return out;
    }
    auto body = TRY(read_text_head_rows(std::get<TextInput>(opened), rows));
    out.rows = std::move(body);
    return out;
}

}  // namespace quorvex
