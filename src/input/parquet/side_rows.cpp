// A whole Parquet side for the turbo engine, rendered row by row.
//
// Each piece of the file (a run of row groups, or a range of one row group's
// rows) becomes rows of cells in a text of its own (input/laid_out_rows.h): the
// piece's columns are decoded first (column_values.h), then each row's cells are
// rendered straight into the piece's text, one after another. A dictionary value
// that an earlier row of the piece already holds is written as a reference to it.
// The pieces' pages then move side by side into one mapping.
#include "input/parquet/side_rows.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/parallel.h"
#include "base/prefetch.h"
#include "input/column_limit.h"
#include "input/parquet/column_chunk.h"
#include "input/parquet/column_decoding.h"
#include "input/parquet/column_values.h"
#include "input/parquet/mapped_text.h"
#include "input/parquet/value_text.h"

namespace quorvex {

namespace {

// From this many row groups on, a piece is a run of whole row groups (never more
// than kMaxPieces runs); with fewer, each group's columns are decoded side by
// side and its rows rendered in ranges of about kRangeRows rows.
constexpr uint64_t kGroupsForGroupPieces = 16;
constexpr uint64_t kMaxPieces = 1024;
constexpr uint64_t kRangeRows = 65536;
constexpr uint64_t kMaxRangesPerGroup = 64;
constexpr uint64_t kNoFirst = UINT64_MAX;
// How many rows ahead of the one rendered each column's words are fetched.
constexpr uint64_t kWordsAhead = 64;

struct SideWork {
    std::string_view file;
    const ParquetFileMeta* meta = nullptr;
    std::span<const std::optional<uint64_t>> columns;  // per wanted position: the schema column or none
    uint64_t width = 0;
};

// One column of a run decoded, or where it failed.
struct ColumnOutcome {
    ColumnValues values;
    std::optional<RunError> failure;
};

// One piece's rendered rows; checkpoint rows are relative to the piece's first
// row, offsets to its text.
struct PieceText {
    MappedText text;
    std::vector<RowCheckpoint> checkpoints;
    uint64_t first_row = 0;
};

struct PieceOutcome {
    PieceText piece;
    std::optional<RunError> failure;
    uint64_t failed_position = 0;
};

// Decodes into `out`, whose buffers are emptied first but keep their room.
void decode_run_column_into(const SideWork& work, uint64_t group, uint64_t group_end, uint64_t position,
                            ColumnOutcome& out) {
    out.failure.reset();
    ColumnValues& v = out.values;
    v.segments.clear();
    v.words.clear();
    v.nulls.clear();
    v.text.clear();
    v.dictionary.clear();
    const std::optional<uint64_t>& index = work.columns[position];
    if (!index) return;  // a column the file lacks: every cell null
    check_invariant(*index < work.meta->columns.size(), "a wanted Parquet column outside the schema");
    const ParquetColumnInfo& column = work.meta->columns[*index];
    auto run = [&]() -> Status {
        uint64_t rows = 0;
        for (uint64_t g = group; g < group_end; ++g) rows += static_cast<uint64_t>(work.meta->row_groups[g].num_rows);
        TRY(try_reserve_more(out.values.words, rows, kLabelRowHandles));
        for (uint64_t g = group; g < group_end; ++g) {
            const RowGroupInfo& info = work.meta->row_groups[g];
            check_invariant(*index < info.chunks.size(), "a row group without a chunk for a schema column");
            const uint64_t group_rows = static_cast<uint64_t>(info.num_rows);
            const uint64_t before = out.values.words.size();
            auto added = TRY(decode_column_values(work.file, column, info.chunks[*index], group_rows, out.values));
            if (added != group_rows) return std::unexpected(make_row_group_yield_error(column.name, added, group_rows));
            check_invariant(out.values.words.size() == before + group_rows, "a row group's values miscounted");
        }
        return {};
    };
    if (auto done = run(); !done) out.failure = std::move(done.error());
}

// Each worker's decoded columns, kept from one piece to the next so that their
// memory is not handed back and mapped afresh for every piece.
thread_local std::vector<ColumnOutcome> piece_columns;

// One outcome per wanted column in `run`, whose outcomes keep their buffers.
Status size_run(std::vector<ColumnOutcome>& run, uint64_t width) {
    try {
        run.resize(static_cast<size_t>(width));
    } catch (const std::exception&) {
        return std::unexpected(make_out_of_memory_error(kLabelDecodedText, width * sizeof(ColumnOutcome)));
    }
    return {};
}

// How one column's cells are written, and where its reading stands.
struct ColumnCursor {
    const ColumnValues* values = nullptr;  // none: every cell null
    IntegerRendering integers = IntegerRendering::Signed;
    ValueRendering rendering;
    size_t segment = 0;
    uint64_t segment_end = 0;
    ColumnValues::Kind kind = ColumnValues::Kind::Handle;
    std::vector<uint64_t> first;  // per dictionary entry: where the piece first holds it
};

RunError text_room_error(uint64_t size, uint64_t more) {
    if (size > kMaxSlabBytes || more > kMaxSlabBytes - size)
        return RunError("a Parquet column renders to more text than field handles can address");
    return make_out_of_memory_error("a Parquet column's text", size + more);
}

// Writes an inline cell of `bytes`.
Status put_inline(MappedText& text, std::string_view bytes) {
    const uint64_t n = bytes.size();
    if (n > kMaxFieldLength) {
        char* at = text.room(1);
        if (at == nullptr) return std::unexpected(text_room_error(text.size(), 1));
        *at = static_cast<char>(kCellOversized);
        text.advance(1);
        return {};
    }
    char* at = text.room(4 + n);
    if (at == nullptr) return std::unexpected(text_room_error(text.size(), 4 + n));
    char* to = write_inline_cell_header(at, n);
    if (n > 0) std::memcpy(to, bytes.data(), static_cast<size_t>(n));
    text.advance(static_cast<uint64_t>(to - at) + n);
    return {};
}

inline Status put_marker(MappedText& text, uint8_t marker) {
    char* at = text.room(1);
    if (at == nullptr) return std::unexpected(text_room_error(text.size(), 1));
    *at = static_cast<char>(marker);
    text.advance(1);
    return {};
}

static_assert(kDirectTextRoom < kCellShortLimit, "direct text takes a one-byte cell header");

// Room for a cell of direct text: its header byte and up to kDirectTextRoom bytes.
inline char* direct_cell_room(MappedText& text) { return text.room(1 + kDirectTextRoom); }

// Ends the cell of direct text at `at` whose bytes run from at + 1 to `end`.
inline void end_direct_cell(MappedText& text, char* at, char* end) {
    const uint64_t n = static_cast<uint64_t>(end - (at + 1));
    write_inline_cell_header(at, n);
    text.advance(1 + n);
}

// Writes an integer of the column by its rendering.
Status put_integer(MappedText& text, const ColumnCursor& cursor, int64_t value, std::string& scratch) {
    char* at = direct_cell_room(text);
    if (at == nullptr) return std::unexpected(text_room_error(text.size(), 1 + kDirectTextRoom));
    char* to = at + 1;
    char* end = nullptr;
    const ValueRendering& r = cursor.rendering;
    switch (cursor.integers) {
        case IntegerRendering::Signed:
            end = write_integer_text(to, value);
            break;
        case IntegerRendering::Unsigned32:
            end = write_unsigned_text(to, static_cast<uint32_t>(static_cast<uint64_t>(value)));
            break;
        case IntegerRendering::Unsigned64:
            end = write_unsigned_text(to, static_cast<uint64_t>(value));
            break;
        case IntegerRendering::Decimal:
            end = write_decimal_text(to, value, r.scale);
            if (end == nullptr) {
                scratch.clear();
                TRY(append_decimal_text(scratch, value, r.scale));
                return put_inline(text, scratch);
            }
            break;
        case IntegerRendering::Date:
            end = write_date_text(to, value);
            if (end == nullptr) {
                scratch.clear();
                append_date_text(scratch, value);
                return put_inline(text, scratch);
            }
            break;
        case IntegerRendering::Time:
            end = write_time_text(to, value, r.unit);
            break;
        case IntegerRendering::Timestamp:
            end = write_timestamp_text(to, value, r.unit, r.adjusted_to_utc);
            if (end == nullptr) {
                scratch.clear();
                append_timestamp_text(scratch, value, r.unit, r.adjusted_to_utc);
                return put_inline(text, scratch);
            }
            break;
    }
    end_direct_cell(text, at, end);
    return {};
}

// Writes a FLOAT (the word's low 32 bits) or DOUBLE value.
Status put_float(MappedText& text, uint64_t word, bool is_double) {
    char* at = direct_cell_room(text);
    if (at == nullptr) return std::unexpected(text_room_error(text.size(), 1 + kDirectTextRoom));
    char* end;
    if (is_double) {
        double d;
        std::memcpy(&d, &word, 8);
        end = write_double_text(at + 1, d);
    } else {
        const uint32_t bits = static_cast<uint32_t>(word);
        float f;
        std::memcpy(&f, &bits, 4);
        end = write_float32_text(at + 1, f);
    }
    end_direct_cell(text, at, end);
    return {};
}

Status put_boolean(MappedText& text, bool value) {
    const std::string_view shown = value ? "true" : "false";
    char* at = text.room(1 + shown.size());
    if (at == nullptr) return std::unexpected(text_room_error(text.size(), 1 + shown.size()));
    char* to = write_inline_cell_header(at, shown.size());
    std::memcpy(to, shown.data(), shown.size());
    text.advance(static_cast<uint64_t>(to - at) + shown.size());
    return {};
}

// Writes the value a field handle into the column's text names.
Status put_handle(MappedText& text, const ColumnValues& values, FieldHandle h) {
    if (h == kNullHandle) return put_marker(text, kCellNull);
    if (h == kOversizedHandle) return put_marker(text, kCellOversized);
    const uint64_t offset = handle_offset(h), length = handle_length(h);
    check_invariant(offset <= values.text.size() && length <= values.text.size() - offset,
                    "a Parquet value outside its text");
    return put_inline(text, std::string_view(values.text.data() + offset, length));
}

// Writes dictionary entry `entry`: a reference to the piece's earlier cell of the
// same entry when the value is long enough and that cell near enough, else inline.
Status put_dictionary_entry(MappedText& text, ColumnCursor& cursor, const ColumnValues& values, uint64_t entry) {
    check_invariant(entry < values.dictionary.size(), "a dictionary entry past its dictionary");
    const FieldHandle h = values.dictionary[entry];
    if (is_special_handle(h)) return put_handle(text, values, h);
    const uint64_t length = handle_length(h);
    const uint64_t here = text.size();
    uint64_t& first = cursor.first[entry];
    if (length >= kCellReferenceBytes && first != kNoFirst && here - first <= kMaxCellReferenceDistance) {
        char* at = text.room(5);
        if (at == nullptr) return std::unexpected(text_room_error(here, 5));
        write_cell_reference(at, here - first);
        text.advance(5);
        return {};
    }
    TRY(put_handle(text, values, h));
    // Only an inline cell is a reference's target.
    if (length >= kCellReferenceBytes && length <= kMaxFieldLength) first = here;
    return {};
}

// Writes row `r`'s cell of one column.
[[gnu::always_inline]] inline Status put_cell(MappedText& text, ColumnCursor& cursor, uint64_t r,
                                              std::string& scratch) {
    const ColumnValues* values = cursor.values;
    if (values == nullptr || (!values->nulls.empty() && values->nulls[r])) return put_marker(text, kCellNull);
    while (r >= cursor.segment_end) {
        ++cursor.segment;
        check_invariant(cursor.segment < values->segments.size(), "a decoded row past its column's segments");
        cursor.segment_end = values->segments[cursor.segment].end;
        cursor.kind = values->segments[cursor.segment].kind;
    }
    const uint64_t word = values->words[r];
    switch (cursor.kind) {
        case ColumnValues::Kind::Handle:
            return put_handle(text, *values, word);
        case ColumnValues::Kind::Dictionary:
            return put_dictionary_entry(text, cursor, *values, word);
        case ColumnValues::Kind::Integer:
            return put_integer(text, cursor, static_cast<int64_t>(word), scratch);
        case ColumnValues::Kind::Float32:
        case ColumnValues::Kind::Float64:
            return put_float(text, word, cursor.kind == ColumnValues::Kind::Float64);
        case ColumnValues::Kind::Boolean:
            return put_boolean(text, word != 0);
    }
    return {};
}

// One cursor per wanted column, each at the segment holding row_begin.
Result<std::vector<ColumnCursor>> open_cursors(const SideWork& work, const std::vector<ColumnOutcome>& run,
                                               uint64_t row_begin, uint64_t row_end) {
    std::vector<ColumnCursor> cursors(work.width);
    for (uint64_t c = 0; c < work.width; ++c) {
        ColumnCursor& cursor = cursors[c];
        if (!work.columns[c]) continue;
        const ParquetColumnInfo& column = work.meta->columns[*work.columns[c]];
        cursor.values = &run[c].values;
        cursor.integers = integer_rendering_of(column);
        cursor.rendering = column.rendering;
        check_invariant(cursor.values->words.size() >= row_end, "a decoded column shorter than its rows");
        try {
            cursor.first.assign(cursor.values->dictionary.size(), kNoFirst);
        } catch (const std::exception&) {
            return std::unexpected(make_out_of_memory_error(kLabelDecodedText, cursor.values->dictionary.size() * 8));
        }
        const auto& segments = cursor.values->segments;
        while (cursor.segment < segments.size() && segments[cursor.segment].end <= row_begin) ++cursor.segment;
        if (cursor.segment < segments.size()) {
            cursor.segment_end = segments[cursor.segment].end;
            cursor.kind = segments[cursor.segment].kind;
        }
    }
    return cursors;
}

// The columns are read as many streams at once, more than the hardware follows:
// each column's words (and null flags) are asked for ahead of row `r`.
inline void fetch_ahead(const std::vector<ColumnCursor>& cursors, uint64_t r) {
    for (const ColumnCursor& cursor : cursors) {
        const ColumnValues* values = cursor.values;
        if (values == nullptr) continue;
        if (r + kWordsAhead < values->words.size()) prefetch_for_read(values->words.data() + r + kWordsAhead);
        if (r % 64 == 0 && r + kWordsAhead * 2 < values->nulls.size())
            prefetch_for_read(values->nulls.data() + r + kWordsAhead * 2);
    }
}

// Renders rows [row_begin, row_end) of a decoded run into a piece's text.
Result<PieceText> render_run_rows(const SideWork& work, const std::vector<ColumnOutcome>& run, uint64_t row_begin,
                                  uint64_t row_end) {
    PieceText out;
    out.first_row = row_begin;
    out.text = MappedText((row_end - row_begin) * (work.width * 10 + 1));
    TRY(try_reserve_more(out.checkpoints, (row_end - row_begin) / kCheckpointRows + 1, kLabelDecodedText));
    auto cursors = TRY(open_cursors(work, run, row_begin, row_end));
    std::string scratch;
    MappedText& text = out.text;
    for (uint64_t r = row_begin; r < row_end; ++r) {
        if ((r - row_begin) % kCheckpointRows == 0)
            out.checkpoints.push_back(RowCheckpoint{r - row_begin, text.size()});
        if (r % 8 == 0) fetch_ahead(cursors, r);
        for (ColumnCursor& cursor : cursors) TRY(put_cell(text, cursor, r, scratch));
    }
    return out;
}

// The run's columns decoded one after another, then its rows rendered.
PieceOutcome decode_group_piece(const SideWork& work, uint64_t group, uint64_t group_end, uint64_t first_row) {
    PieceOutcome out;
    std::vector<ColumnOutcome>& run = piece_columns;
    if (auto sized = size_run(run, work.width); !sized) {
        out.failure = std::move(sized.error());
        return out;
    }
    uint64_t rows = 0;
    for (uint64_t g = group; g < group_end; ++g) rows += static_cast<uint64_t>(work.meta->row_groups[g].num_rows);
    for (uint64_t p = 0; p < work.width; ++p) {
        decode_run_column_into(work, group, group_end, p, run[p]);
        if (run[p].failure) {
            out.failure = std::move(run[p].failure);
            out.failed_position = p;
            return out;
        }
    }
    auto rendered = render_run_rows(work, run, 0, rows);
    if (!rendered) {
        out.failure = std::move(rendered.error());
        out.failed_position = 0;
        return out;
    }
    out.piece = std::move(*rendered);
    out.piece.first_row = first_row;
    return out;
}

bool rows_add_up(const ParquetFileMeta& meta) {
    uint64_t sum = 0;
    for (const RowGroupInfo& group : meta.row_groups) {
        if (group.num_rows < 0 || __builtin_add_overflow(sum, static_cast<uint64_t>(group.num_rows), &sum))
            return false;
    }
    return sum == meta.total_rows;
}

// Pieces of runs of whole row groups, claimed by the workers.
Result<std::vector<PieceText>> decode_group_pieces(const SideWork& work, uint64_t threads) {
    const ParquetFileMeta& meta = *work.meta;
    const uint64_t groups = meta.row_groups.size();
    const uint64_t per_piece = std::max<uint64_t>(1, (groups + kMaxPieces - 1) / kMaxPieces);
    struct Run {
        uint64_t group, group_end, first_row;
    };
    std::vector<Run> runs;
    uint64_t first = 0;
    for (uint64_t g = 0; g < groups; g += per_piece) {
        const uint64_t end = std::min(groups, g + per_piece);
        uint64_t rows = 0;
        for (uint64_t h = g; h < end; ++h) rows += static_cast<uint64_t>(meta.row_groups[h].num_rows);
        if (rows > 0) runs.push_back(Run{g, end, first});
        first += rows;
    }
    std::vector<PieceOutcome> outcomes = TRY(run_claimed_blocks<PieceOutcome>(
        runs.size(), std::max<uint64_t>(threads, 1), kParquetDecoderFailed, kLabelDecodedText,
        [&](uint64_t i) -> Result<PieceOutcome> {
            return decode_group_piece(work, runs[i].group, runs[i].group_end, runs[i].first_row);
        }));
    // The first failure in (wanted position, row group) order.
    const PieceOutcome* first_failure = nullptr;
    for (const PieceOutcome& o : outcomes) {
        if (!o.failure) continue;
        if (first_failure == nullptr || o.failed_position < first_failure->failed_position) first_failure = &o;
    }
    if (first_failure != nullptr) return std::unexpected(*first_failure->failure);
    std::vector<PieceText> pieces;
    pieces.reserve(outcomes.size());
    for (PieceOutcome& o : outcomes) pieces.push_back(std::move(o.piece));
    return pieces;
}

// Few row groups: one group at a time, its columns decoded side by side, then its
// rows rendered in ranges side by side.
Result<std::vector<PieceText>> decode_range_pieces(const SideWork& work, uint64_t threads) {
    const ParquetFileMeta& meta = *work.meta;
    std::vector<PieceText> pieces;
    std::optional<RunError> failure;
    uint64_t failed_position = UINT64_MAX;
    uint64_t first_row = 0;
    // One group's decoded columns at a time; their buffers serve every group in
    // turn, so that only the first group's are mapped afresh.
    std::vector<ColumnOutcome> run;
    TRY(size_run(run, work.width));
    for (uint64_t g = 0; g < meta.row_groups.size(); ++g) {
        const uint64_t rows = static_cast<uint64_t>(meta.row_groups[g].num_rows);
        // After a failure only the columns before it are still read, for an earlier failure.
        const uint64_t decoded = std::min(work.width, failed_position);
        if (rows == 0 || decoded == 0) continue;
        TRY(run_claimed_blocks<bool>(decoded, std::max<uint64_t>(threads, 1), kParquetDecoderFailed, kLabelDecodedText,
                                     [&](uint64_t p) -> Result<bool> {
                                         decode_run_column_into(work, g, g + 1, p, run[p]);
                                         return true;
                                     }));
        for (uint64_t p = 0; p < decoded; ++p) {
            if (!run[p].failure) continue;
            failure = std::move(run[p].failure);
            failed_position = p;
            break;
        }
        if (failure) continue;
        const uint64_t ranges = std::clamp<uint64_t>((rows + kRangeRows - 1) / kRangeRows, 1, kMaxRangesPerGroup);
        std::vector<PieceText> rendered = TRY(run_claimed_blocks<PieceText>(
            ranges, std::max<uint64_t>(threads, 1), kParquetDecoderFailed, kLabelDecodedText,
            [&](uint64_t i) -> Result<PieceText> {
                return render_run_rows(work, run, split_point(i, rows, ranges), split_point(i + 1, rows, ranges));
            }));
        for (PieceText& piece : rendered) {
            piece.first_row += first_row;
            pieces.push_back(std::move(piece));
        }
        first_row += rows;
    }
    if (failure) return std::unexpected(std::move(*failure));
    return pieces;
}

}  // namespace

Result<DecodedSide> decode_parquet_side(const ParquetInput& input, std::span<const std::string> wanted,
                                        uint64_t threads) {
    check_invariant(input.meta != nullptr, "a Parquet input without its metadata");
    const ParquetFileMeta& meta = *input.meta;
    std::vector<std::optional<uint64_t>> columns;
    TRY(try_reserve_more(columns, wanted.size(), kLabelFieldPerCell));
    for (const std::string& name : wanted) {
        std::optional<uint64_t> index;
        for (uint64_t i = 0; i < meta.columns.size(); ++i) {
            if (meta.columns[i].name == name) {
                index = i;
                break;
            }
        }
        columns.push_back(index);
    }
    TRY(refuse_nested_columns(input, columns));
    DecodedSide side;
    side.width = wanted.size();
    if (!rows_add_up(meta)) {
        // Row groups whose rows do not add up to the file's rows are read the way
        // decode_parquet_columns reads them.
        auto decoded = TRY(decode_parquet_column_indices(input, columns, threads, UINT64_MAX));
        auto encoded = TRY(encode_rows_from_handles(decoded.handles, decoded.text, decoded.rows, decoded.width));
        side.text = InputSlab::from_buffer(std::move(encoded.text));
        side.checkpoints = std::move(encoded.checkpoints);
        side.rows = decoded.rows;
        return side;
    }
    side.rows = meta.total_rows;

    const SideWork work{input.slab.bytes(), &meta, columns, side.width};
    std::vector<PieceText> pieces;
    if (meta.row_groups.size() >= kGroupsForGroupPieces || side.width <= 1) {
        auto decoded = decode_group_pieces(work, threads);
        // This thread may have decoded pieces too: its columns go now, not when it ends.
        std::vector<ColumnOutcome>().swap(piece_columns);
        pieces = TRY(std::move(decoded));
    } else
        pieces = TRY(decode_range_pieces(work, threads));

    std::vector<MappedText> texts;
    texts.reserve(pieces.size());
    uint64_t checkpoint_count = 0;
    for (PieceText& piece : pieces) {
        texts.push_back(std::move(piece.text));
        checkpoint_count += piece.checkpoints.size();
    }
    std::vector<uint64_t> bases;
    side.text = TRY(join_mapped_texts(texts, bases));
    TRY(try_reserve_more(side.checkpoints, checkpoint_count + 1, kLabelDecodedText));
    for (size_t i = 0; i < pieces.size(); ++i) {
        for (const RowCheckpoint& c : pieces[i].checkpoints)
            side.checkpoints.push_back(RowCheckpoint{pieces[i].first_row + c.row, bases[i] + c.offset});
    }
    if (side.checkpoints.empty()) side.checkpoints.push_back(RowCheckpoint{0, 0});
    return side;
}

}  // namespace quorvex
