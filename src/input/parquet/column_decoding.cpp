// Whole Parquet columns as a table of text cells: per-column decoding on worker
// threads, then a merge into row-major handles over one text buffer.
//
// The columns are decoded a batch at a time (as many as there are threads).
// After each batch its handles are moved into the shared array, offset by where
// their column's text will lie in the shared text; the texts themselves are kept
// and joined once at the end, so the shared text is allocated and written once.
#include "input/parquet/column_decoding.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <stdexcept>
#include <unordered_map>

#include "base/alloc.h"
#include "base/parallel.h"
#include "input/column_limit.h"
#include "input/parquet/mapped_text.h"

namespace quorvex {

namespace {

// Rows are merged in blocks, so that a block of destination rows stays in cache
// while every column of the batch is written into it.
constexpr uint64_t kMergeBlockRows = 1024;
// Below these sizes a merge step runs on the calling thread alone.
constexpr uint64_t kRowsPerMergeShare = 65536;
constexpr uint64_t kBytesPerCopyShare = 8u << 20;

uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

// One decoded column's text, waiting to be joined, and where it goes.
struct PendingText {
    std::string text;
    uint64_t base = 0;
};

// Moves the handles of one batch of decoded columns into the shared array. `first`
// is the batch's first position in the work list; `bases[s]` where the text of
// batch column s will start in the shared text.
Status merge_batch_handles(const ParquetColumnWork& work, size_t first, const std::vector<DecodedColumn>& batch,
                           const std::vector<uint64_t>& bases, uint64_t threads, DecodedColumns& out) {
    const uint64_t rows = out.rows, width = out.width;
    std::vector<const FieldHandle*> from(batch.size());
    std::vector<uint64_t> counts(batch.size()), slots(batch.size());
    for (size_t s = 0; s < batch.size(); ++s) {
        from[s] = batch[s].handles.data();
        counts[s] = std::min<uint64_t>(batch[s].handles.size(), rows);
        slots[s] = work.columns[first + s].first;
    }
    FieldHandle* cells = out.handles.data();
    const uint64_t shares = workers_for(ceil_div(rows, kRowsPerMergeShare), threads);
    auto merged = run_shares<bool>(
        static_cast<size_t>(shares), kParquetDecoderPanicked, kLabelDecodedText, [&](size_t share) -> Result<bool> {
            const uint64_t lo = split_point(share, rows, shares), hi = split_point(share + 1, rows, shares);
            for (uint64_t block = lo; block < hi; block += kMergeBlockRows) {
                const uint64_t block_end = std::min(hi, block + kMergeBlockRows);
                for (size_t s = 0; s < from.size(); ++s) {
                    const uint64_t end = std::min(block_end, counts[s]);
                    const FieldHandle* source = from[s];
                    const uint64_t base = bases[s];
                    FieldHandle* to = cells + block * width + slots[s];
                    for (uint64_t r = block; r < end; ++r, to += width) {
                        const FieldHandle h = source[r];
                        // The shared text stays below 2^40 bytes (checked before), so
                        // adding the base never carries into the length bits.
                        *to = is_special_handle(h) ? h : h + base;
                    }
                }
            }
            return true;
        });
    TRY(std::move(merged));
    return {};
}

// Joins the columns' texts into the shared text, in parallel slices.
Status join_texts(std::vector<PendingText>& pending, uint64_t total, uint64_t threads, std::string& text) {
    if (total == 0) return {};
    try {
        text.reserve(static_cast<size_t>(total));
    } catch (const std::exception&) {
        return std::unexpected(make_out_of_memory_error(kLabelDecodedText, total));
    }
    const uint64_t shares = workers_for(ceil_div(total, kBytesPerCopyShare), threads);
    std::optional<RunError> failed;
    // The capacity is already there, so the string itself allocates nothing; the
    // callback must not throw.
    text.resize_and_overwrite(static_cast<size_t>(total), [&](char* bytes, size_t size) noexcept {
        auto copy_share = [&](size_t share) -> Result<bool> {
            const uint64_t lo = split_point(share, size, shares), hi = split_point(share + 1, size, shares);
            for (const PendingText& p : pending) {
                const uint64_t begin = std::max(lo, p.base), end = std::min<uint64_t>(hi, p.base + p.text.size());
                if (begin < end)
                    std::memcpy(bytes + begin, p.text.data() + (begin - p.base), static_cast<size_t>(end - begin));
            }
            return true;
        };
        try {
            auto copied =
                run_shares<bool>(static_cast<size_t>(shares), kParquetDecoderPanicked, kLabelDecodedText, copy_share);
            if (!copied) failed = std::move(copied.error());
        } catch (const std::exception&) {
            failed = make_out_of_memory_error(kLabelDecodedText, total);
        }
        return size;
    });
    if (failed) return std::unexpected(std::move(*failed));
    return {};
}

}  // namespace

Result<uint64_t> add_merged_text(uint64_t merged, uint64_t bytes) {
    if (merged <= kMaxSlabBytes && bytes <= kMaxSlabBytes - merged) return merged + bytes;
    uint64_t wanted;
    if (__builtin_add_overflow(merged, bytes, &wanted)) wanted = UINT64_MAX;
    return std::unexpected(make_parquet_text_too_large_error(wanted));
}

RunError make_parquet_text_too_large_error(uint64_t bytes) {
    return RunError("the Parquet columns render to " + std::to_string(bytes) +
                    " bytes of text, more than field handles can address (" + std::to_string(kMaxSlabBytes) +
                    " bytes)");
}

Result<DecodedColumn> decode_parquet_column(const ParquetColumnWork& work, size_t position) {
    check_invariant(work.meta != nullptr && position < work.columns.size(), "a Parquet column outside the work list");
    const ParquetFileMeta& meta = *work.meta;
    const uint64_t index = work.columns[position].second;
    check_invariant(index < meta.columns.size(), "a Parquet column index outside the schema");
    const ParquetColumnInfo& column = meta.columns[index];

    DecodedColumn out;
    const uint64_t limit = work.row_limit;
    const uint64_t expected_rows = std::min(limit, meta.total_rows);
    TRY(try_reserve_more(out.handles, expected_rows, kLabelRowHandles));
    try {
        out.text.reserve(64);
    } catch (const std::exception&) {
        return std::unexpected(make_out_of_memory_error("a Parquet column's text", 64));
    }

    uint64_t rows = 0;
    for (const RowGroupInfo& group : meta.row_groups) {
        if (rows >= limit) break;
        check_invariant(index < group.chunks.size(), "a row group without a chunk for a schema column");
        const uint64_t group_rows = static_cast<uint64_t>(group.num_rows);
        auto added = TRY(decode_column_chunk(work.file, column, group.chunks[index], group_rows, limit - rows, out));
        // A chunk never adds more than its group's rows, whose sum is total_rows.
        rows += added;
        if (rows >= limit) break;
        if (added != group_rows) return std::unexpected(make_row_group_yield_error(column.name, added, group_rows));
    }
    return out;
}

Result<DecodedColumns> decode_parquet_column_indices(const ParquetInput& input,
                                                     std::span<const std::optional<uint64_t>> columns, uint64_t threads,
                                                     uint64_t row_limit) {
    check_invariant(input.meta != nullptr, "a Parquet input without its metadata");
    TRY(check_wanted_column_count(columns.size()));
    const ParquetFileMeta& meta = *input.meta;

    DecodedColumns out;
    out.width = columns.size();
    out.rows = std::min(row_limit, meta.total_rows);

    ParquetColumnWork work;
    work.file = input.slab.bytes();
    work.meta = &meta;
    work.row_limit = row_limit;
    for (uint64_t c = 0; c < columns.size(); ++c) {
        if (!columns[c]) continue;
        check_invariant(*columns[c] < meta.columns.size(), "a wanted Parquet column outside the schema");
        TRY(try_push(work.columns, std::pair<uint64_t, uint64_t>(c, *columns[c]), kLabelFieldPerCell));
    }

    uint64_t cells;
    if (__builtin_mul_overflow(out.rows, out.width, &cells))
        return std::unexpected(make_out_of_memory_error(kLabelFieldPerCell, UINT64_MAX));
    auto handles = TRY(try_alloc_empty<FieldHandle>(cells, kLabelFieldPerCell));
    out.handles = std::move(handles);
    // Every cell starts null. The first decoder of the first batch to finish
    // fills the array while the others are still decoding.
    std::atomic<bool> filled = false;
    auto fill_once = [&filled, &out, cells] {
        if (!filled.exchange(true)) out.handles.assign(static_cast<size_t>(cells), kNullHandle);
    };

    const uint64_t found = work.columns.size();
    std::vector<PendingText> pending;
    TRY(try_reserve_more(pending, found, kLabelDecodedText));
    uint64_t text_size = 0;
    const uint64_t per_batch = std::max<uint64_t>(1, std::min<uint64_t>(threads, found));
    for (uint64_t first = 0; first < found; first += per_batch) {
        const uint64_t count = std::min(per_batch, found - first);
        auto batch = TRY(run_shares<DecodedColumn>(static_cast<size_t>(count), kParquetDecoderPanicked,
                                                   kLabelDecodedText, [&work, first, &fill_once](size_t share) {
                                                       auto column = decode_parquet_column(work, first + share);
                                                       fill_once();
                                                       return column;
                                                   }));
        // Each column's text goes after the texts of the columns before it.
        std::vector<uint64_t> bases(batch.size());
        for (size_t s = 0; s < batch.size(); ++s) {
            bases[s] = text_size;
            auto total = TRY(add_merged_text(text_size, (batch)[s].text.size()));
            text_size = total;
        }
        TRY(merge_batch_handles(work, static_cast<size_t>(first), batch, bases, threads, out));
        for (size_t s = 0; s < batch.size(); ++s) {
            DecodedColumn& column = (batch)[s];
            std::vector<FieldHandle>().swap(column.handles);
            pending.push_back(PendingText{std::move(column.text), bases[s]});
        }
    }
    fill_once();
    TRY(join_texts(pending, text_size, threads, out.text));
    return out;
}

// ---------------------------------------------------------------------------
// A whole side, piece by piece.

namespace {

// From this many row groups on (or this many cells of a row group's columns), a
// piece of work is a run of whole row groups; there are never more pieces than
// kMaxPieces, each holding its own mapping of text.
constexpr uint64_t kGroupsForGroupPieces = 16;
constexpr uint64_t kMaxColumnPieces = 1024;
constexpr uint64_t kMaxPieces = 1024;
// Handles are moved into the row-major array in blocks of this many rows.
constexpr uint64_t kTransposeRows = 512;

// One piece of work: rows [first_row, first_row + rows), those of the row groups
// [group, group_end), and the wanted positions decoded (all of them, or one).
struct SidePiece {
    uint64_t group = 0;
    uint64_t group_end = 0;
    uint64_t first_row = 0;
    uint64_t rows = 0;
    uint64_t position_begin = 0;  // positions in the wanted list
    uint64_t position_end = 0;
};

// What a piece leaves: its text, or its first failure and the wanted position where it happened.
struct PieceOutcome {
    MappedText text;
    std::optional<RunError> failure;
    uint64_t failed_position = 0;
};

struct SideWork {
    std::string_view file;
    const ParquetFileMeta* meta = nullptr;
    std::span<const std::optional<uint64_t>> columns;  // per wanted position: the schema column or none
    FieldHandle* cells = nullptr;                      // rows × width, row-major
    uint64_t width = 0;
};

// The piece's text again, rows after one another: first the dictionaries (whose
// values many rows share), then each row's other values side by side; each cell
// of the row-major array gets its handle into the new text. Values that a column
// repeats from one of its two previous rows (true and false) are kept once.
// False, with nothing written, when the new text cannot be had.
bool lay_out_piece_rows(const SideWork& work, const SidePiece& piece,
                        const std::vector<std::vector<FieldHandle>>& decoded,
                        const std::vector<std::vector<std::pair<uint64_t, uint64_t>>>& dictionaries, MappedText& text) {
    struct Moved {
        uint64_t begin, end, to;
    };
    struct Recent {
        FieldHandle from[2] = {kNullHandle, kNullHandle};
        FieldHandle to[2] = {kNullHandle, kNullHandle};
        unsigned next = 0;
    };
    const uint64_t columns = piece.position_end - piece.position_begin;
    MappedText fresh(text.size() + 64);
    std::vector<std::vector<Moved>> moved(columns);
    for (uint64_t c = 0; c < columns; ++c) {
        for (const auto& [begin, end] : dictionaries[c]) {
            check_invariant(begin <= end && end <= text.size(), "a dictionary outside its text");
            auto at = fresh.append(std::string_view(text.data() + begin, static_cast<size_t>(end - begin)));
            if (!at) return false;
            moved[c].push_back(Moved{begin, end, *at});
        }
    }
    std::vector<Recent> recent(columns);
    const uint64_t width = work.width;
    for (uint64_t r = 0; r < piece.rows; ++r) {
        FieldHandle* row = work.cells + (piece.first_row + r) * width + piece.position_begin;
        for (uint64_t c = 0; c < columns; ++c) {
            const std::vector<FieldHandle>& handles = decoded[c];
            const FieldHandle h = handles.empty() ? kNullHandle : handles[r];
            if (is_special_handle(h)) {
                row[c] = h;
                continue;
            }
            const uint64_t offset = handle_offset(h), length = handle_length(h);
            FieldHandle to = kNullHandle;
            for (const Moved& m : moved[c]) {
                if (offset >= m.begin && offset < m.end) {
                    to = pack_field_handle(m.to + (offset - m.begin), length, false);
                    break;
                }
            }
            if (to == kNullHandle) {
                Recent& seen = recent[c];
                if (seen.from[0] == h) {
                    to = seen.to[0];
                } else if (seen.from[1] == h) {
                    to = seen.to[1];
                } else {
                    check_invariant(offset <= text.size() && length <= text.size() - offset,
                                    "a Parquet value outside its text");
                    auto at = fresh.append(std::string_view(text.data() + offset, static_cast<size_t>(length)));
                    if (!at) return false;
                    to = pack_field_handle(*at, length, false);
                    seen.from[seen.next] = h;
                    seen.to[seen.next] = to;
                    seen.next ^= 1;
                }
            }
            row[c] = to;
        }
    }
    text = std::move(fresh);
    return true;
}

// Decodes one piece: each wanted column of its row group into a handle list of
// the piece's rows, then moved into its cells of the row-major array, with
// offsets in the piece's own text.
PieceOutcome decode_side_piece(const SideWork& work, const SidePiece& piece) {
    PieceOutcome out;
    out.text = MappedText(piece.rows * (piece.position_end - piece.position_begin) * 12);
    std::vector<std::vector<FieldHandle>> decoded(piece.position_end - piece.position_begin);
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> dictionaries(piece.position_end - piece.position_begin);
    for (uint64_t p = piece.position_begin; p < piece.position_end; ++p) {
        std::vector<FieldHandle>& handles = decoded[p - piece.position_begin];
        const std::optional<uint64_t>& index = work.columns[p];
        if (!index) continue;  // a column the file lacks: every cell null
        check_invariant(*index < work.meta->columns.size(), "a wanted Parquet column outside the schema");
        const ParquetColumnInfo& column = work.meta->columns[*index];
        DecodedColumn chunk;
        chunk.into = &out.text;
        auto reserved = try_reserve_more(chunk.handles, piece.rows, kLabelRowHandles);
        if (!reserved) {
            out.failure = std::move(reserved.error());
            out.failed_position = p;
            return out;
        }
        for (uint64_t g = piece.group; g < piece.group_end; ++g) {
            const RowGroupInfo& group = work.meta->row_groups[g];
            check_invariant(*index < group.chunks.size(), "a row group without a chunk for a schema column");
            const uint64_t group_rows = static_cast<uint64_t>(group.num_rows);
            const uint64_t before = chunk.handles.size();
            Result<uint64_t> added =
                decode_column_chunk(work.file, column, group.chunks[*index], group_rows, UINT64_MAX, chunk);
            if (added && *added != group_rows)
                added = std::unexpected(make_row_group_yield_error(column.name, *added, group_rows));
            if (!added) {
                out.failure = std::move(added.error());
                out.failed_position = p;
                return out;
            }
            check_invariant(chunk.handles.size() == before + group_rows, "a row group's handles miscounted");
        }
        handles = std::move(chunk.handles);
        dictionaries[p - piece.position_begin] = std::move(chunk.dictionary_spans);
    }
    if (piece.position_end - piece.position_begin > 1) {
        // A row's values side by side, so that reading one row touches a line or
        // two of text instead of one per column.
        if (lay_out_piece_rows(work, piece, decoded, dictionaries, out.text)) return out;
    }
    // Rows in blocks, so that a block of the row-major array stays in cache while
    // every column is written into it.
    const uint64_t width = work.width;
    for (uint64_t block = 0; block < piece.rows; block += kTransposeRows) {
        const uint64_t block_end = std::min(piece.rows, block + kTransposeRows);
        for (uint64_t p = piece.position_begin; p < piece.position_end; ++p) {
            const std::vector<FieldHandle>& handles = decoded[p - piece.position_begin];
            FieldHandle* to = work.cells + (piece.first_row + block) * width + p;
            if (handles.empty()) {
                for (uint64_t r = block; r < block_end; ++r, to += width) *to = kNullHandle;
            } else {
                for (uint64_t r = block; r < block_end; ++r, to += width) *to = handles[r];
            }
        }
    }
    return out;
}

// The pieces of a file, in row order: with few row groups one per (row group,
// wanted position), in (row group, position) order; otherwise runs of whole row
// groups, as many groups to a run as keeps the pieces at most kMaxPieces. The
// plan depends on the file alone, never on the thread count.
std::vector<SidePiece> plan_side_pieces(const ParquetFileMeta& meta, uint64_t width) {
    std::vector<SidePiece> pieces;
    const uint64_t groups = meta.row_groups.size();
    const bool column_pieces = groups < kGroupsForGroupPieces && width > 1 && groups * width <= kMaxColumnPieces;
    const uint64_t per_piece = column_pieces ? 1 : std::max<uint64_t>(1, (groups + kMaxPieces - 1) / kMaxPieces);
    uint64_t first = 0;
    for (uint64_t g = 0; g < groups; g += per_piece) {
        const uint64_t end = std::min(groups, g + per_piece);
        uint64_t rows = 0;
        for (uint64_t h = g; h < end; ++h) rows += static_cast<uint64_t>(meta.row_groups[h].num_rows);
        if (rows > 0) {
            if (column_pieces) {
                for (uint64_t p = 0; p < width; ++p) pieces.push_back(SidePiece{g, end, first, rows, p, p + 1});
            } else {
                pieces.push_back(SidePiece{g, end, first, rows, 0, width});
            }
        }
        first += rows;
    }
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
    // Row groups whose rows do not add up to the file's rows are read the way
    // decode_parquet_columns reads them.
    uint64_t sum = 0;
    bool plain_groups = true;
    for (const RowGroupInfo& group : meta.row_groups) {
        if (group.num_rows < 0 || __builtin_add_overflow(sum, static_cast<uint64_t>(group.num_rows), &sum)) {
            plain_groups = false;
            break;
        }
    }
    if (!plain_groups || sum != meta.total_rows) {
        auto decoded = TRY(decode_parquet_column_indices(input, columns, threads, UINT64_MAX));
        DecodedSide side;
        TRY(try_reserve_more(side.handles, decoded.handles.size(), kLabelFieldPerCell));
        side.handles.assign(decoded.handles.begin(), decoded.handles.end());
        side.text = InputSlab::from_buffer(std::move(decoded.text));
        side.rows = decoded.rows;
        side.width = decoded.width;
        return side;
    }

    DecodedSide side;
    side.rows = meta.total_rows;
    side.width = wanted.size();
    uint64_t cells;
    if (__builtin_mul_overflow(side.rows, side.width, &cells))
        return std::unexpected(make_out_of_memory_error(kLabelFieldPerCell, UINT64_MAX));
    TRY(try_resize_unwritten(side.handles, cells, kLabelFieldPerCell));

    const std::vector<SidePiece> pieces = plan_side_pieces(meta, side.width);
    const SideWork work{input.slab.bytes(), &meta, columns, side.handles.data(), side.width};
    std::vector<PieceOutcome> outcomes = TRY(run_claimed_blocks<PieceOutcome>(
        pieces.size(), std::max<uint64_t>(threads, 1), kParquetDecoderPanicked, kLabelDecodedText,
        [&](uint64_t p) -> Result<PieceOutcome> { return decode_side_piece(work, pieces[p]); }));
    // The first failure in (wanted position, row group) order.
    const PieceOutcome* first_failure = nullptr;
    for (size_t p = 0; p < outcomes.size(); ++p) {
        const PieceOutcome& o = outcomes[p];
        if (!o.failure) continue;
        if (first_failure == nullptr || o.failed_position < first_failure->failed_position) first_failure = &o;
    }
    if (first_failure != nullptr) return std::unexpected(*first_failure->failure);

    std::vector<MappedText> texts;
    texts.reserve(outcomes.size());
    for (PieceOutcome& o : outcomes) texts.push_back(std::move(o.text));
    std::vector<PieceOutcome>().swap(outcomes);
    std::vector<uint64_t> bases;
    side.text = TRY(join_mapped_texts(texts, bases));

    // Each piece's handles now point at its text's place in the joined text.
    const uint64_t width = side.width;
    FieldHandle* all = side.handles.data();
    TRY(run_claimed_blocks<bool>(pieces.size(), std::max<uint64_t>(threads, 1), kParquetDecoderPanicked,
                                 kLabelDecodedText, [&](uint64_t p) -> Result<bool> {
                                     const SidePiece& piece = pieces[p];
                                     const uint64_t base = bases[p];
                                     if (base == 0) return true;
                                     for (uint64_t r = piece.first_row; r < piece.first_row + piece.rows; ++r) {
                                         FieldHandle* row = all + r * width;
                                         for (uint64_t c = piece.position_begin; c < piece.position_end; ++c)
                                             if (!is_special_handle(row[c])) row[c] += base;
                                     }
                                     return true;
                                 }));
    return side;
}

Result<DecodedColumns> decode_parquet_columns(const ParquetInput& input, std::span<const std::string> wanted,
                                              uint64_t threads, uint64_t row_limit) {
    check_invariant(input.meta != nullptr, "a Parquet input without its metadata");
    TRY(check_wanted_column_count(wanted.size()));
    const std::vector<ParquetColumnInfo>& schema = input.meta->columns;
    // Each wanted name reads the first column of the schema with that name.
    std::unordered_map<std::string_view, uint64_t> first_index;
    first_index.reserve(schema.size());
    for (uint64_t i = 0; i < schema.size(); ++i) first_index.try_emplace(schema[i].name, i);
    std::vector<std::optional<uint64_t>> columns;
    TRY(try_reserve_more(columns, wanted.size(), kLabelFieldPerCell));
    for (const std::string& name : wanted) {
        auto it = first_index.find(name);
        columns.push_back(it == first_index.end() ? std::nullopt : std::optional<uint64_t>(it->second));
    }
    return decode_parquet_column_indices(input, columns, threads, row_limit);
}

}  // namespace quorvex
