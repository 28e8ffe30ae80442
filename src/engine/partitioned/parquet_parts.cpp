#include "engine/partitioned/parquet_parts.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "base/alloc.h"
#include "base/parallel.h"
#include "engine/partitioned/part_hash.h"
#include "input/laid_out_rows.h"
#include "input/parquet/file_metadata.h"
#include "input/parquet/side_rows.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelPartLines = "the part lines";

// How many bytes from `p` (of `n`) a JSON string holds as they are: the bytes
// before the first quote, backslash or control character. `readable` (at least
// `n`) bytes from `p` may be read, so that a short text is tested in one vector.
size_t plain_json_prefix(const char* p, size_t n, size_t readable) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
    auto escaped_bytes = [&](const char* at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i marked = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                            _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
        return static_cast<uint32_t>(_mm_movemask_epi8(marked));
    };
    for (; i + 16 <= readable; i += 16) {
        uint32_t mask = escaped_bytes(p + i);
        if (n - i < 16) mask &= (1u << (n - i)) - 1;
        if (mask != 0) return i + static_cast<size_t>(std::countr_zero(mask));
        if (n - i <= 16) return n;
    }
#endif
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c == '"' || c == '\\') return i;
    }
    return n;
}

// Appends `bytes` as the body of a JSON string: a quote, a backslash and the
// control characters escaped, every other byte as it is. `readable`: as above.
void append_json_string_body(std::string& out, std::string_view bytes, size_t readable) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char* p = bytes.data();
    size_t n = bytes.size();
    for (;;) {
        const size_t plain = plain_json_prefix(p, n, readable);
        out.append(p, plain);
        if (plain == n) return;
        const auto c = static_cast<unsigned char>(p[plain]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        p += plain + 1;
        n -= plain + 1;
        readable -= plain + 1;
    }
}

void append_json_string_body(std::string& out, std::string_view bytes) {
    append_json_string_body(out, bytes, bytes.size());
}

// A cell's text too long for a handle: any text that long reads back as such a
// cell, whose bytes nothing compares or shows.
std::string_view oversized_cell_text() {
    static const std::string text(kMaxFieldLength + 1, 'x');
    return text;
}

// What every row of the split writes: each member's name as it begins the
// member, and where the key's cells are among the written columns.
struct LineShape {
    // `{"name":"` or `,"name":"`, the text's opening quote included; empty for a
    // name written before.
    std::vector<std::string> member_starts;
    std::vector<std::string> null_members;  // `{"name":null` or `,"name":null`
    std::vector<uint64_t> key_positions;
};

LineShape line_shape(std::span<const std::string> columns, const std::vector<std::string>& key) {
    LineShape shape;
    bool first = true;
    shape.member_starts.resize(columns.size());
    shape.null_members.resize(columns.size());
    for (size_t c = 0; c < columns.size(); ++c) {
        const auto before = columns.begin() + static_cast<std::ptrdiff_t>(c);
        if (std::find(columns.begin(), before, columns[c]) != before) continue;
        std::string& start = shape.member_starts[c];
        start += first ? '{' : ',';
        start += '"';
        append_json_string_body(start, columns[c]);
        start += "\":";
        shape.null_members[c] = start + "null";
        start += '"';
        first = false;
    }
    for (const std::string& name : key) {
        const auto at = std::find(columns.begin(), columns.end(), name);
        check_invariant(at != columns.end(), "a key column the Parquet split does not write");
        shape.key_positions.push_back(static_cast<uint64_t>(at - columns.begin()));
    }
    return shape;
}

// One worker's lines of a batch, by part.
struct BatchLines {
    std::vector<std::string> by_part;
    std::vector<uint64_t> rows_by_part;
};

struct BatchContext {
    const DecodedSide& side;
    const LineShape& shape;
    const SplitRequest& request;
};

// The lines of the rows from checkpoint `first` to checkpoint `last` (the
// batch's end when `last` is the last). Each walk starts at a checkpoint: the
// pieces of a decoded side lie apart in its text, each starting at one.
// `out`: an earlier batch's lines, written and emptied, whose buffers keep their room.
Result<BatchLines> render_lines(const BatchContext& c, uint64_t first, uint64_t last, BatchLines out) {
    const std::vector<RowCheckpoint>& points = c.side.checkpoints;
    const uint64_t width = c.side.width, k = c.shape.key_positions.size(), parts = c.request.parts;
    out.by_part.resize(parts);
    for (std::string& lines : out.by_part) lines.clear();
    out.rows_by_part.assign(parts, 0);
    std::vector<FieldHandle> cells(std::max<uint64_t>(width, 1)), key(std::max<uint64_t>(k, 1));
    const InputSlab& slab = c.side.text;
    for (uint64_t point = first; point < last; ++point) {
        const uint64_t row_end = point + 1 < points.size() ? points[point + 1].row : c.side.rows;
        uint64_t offset = points[point].offset;
        for (uint64_t row = points[point].row; row < row_end; ++row) {
            offset = read_laid_out_row(slab.data(), offset, width, cells.data());
            for (uint64_t i = 0; i < k; ++i) key[i] = cells[c.shape.key_positions[i]];
            const uint64_t hash = part_key_hash(slab, key.data(), k, *c.request.rules);
            if (!c.request.keeps(hash)) continue;
            const uint64_t part = part_of_hash(hash, parts);
            std::string& line = out.by_part[part];
            for (uint64_t col = 0; col < width; ++col) {
                const std::string& start = c.shape.member_starts[col];
                if (start.empty()) continue;
                const FieldHandle h = cells[col];
                if (h == kNullHandle) {
                    line += c.shape.null_members[col];
                    continue;
                }
                line += start;
                if (h == kOversizedHandle)
                    append_json_string_body(line, oversized_cell_text());
                else
                    append_json_string_body(line, slab.raw(h), slab.size() - handle_offset(h));
                line += '"';
            }
            line += width == 0 ? "{}\n" : "}\n";
            ++out.rows_by_part[part];
        }
    }
    return out;
}

// The batch's lines on every worker, each taking a run of its checkpoints, in
// row order. `spare`: the last batch's lines, reused.
Result<std::vector<BatchLines>> render_batch(const BatchContext& c, uint64_t threads, std::vector<BatchLines>& spare) {
    const uint64_t points = c.side.checkpoints.size();
    const uint64_t shares = workers_for(points, threads);
    return run_shares<BatchLines>(shares, kComparisonWorkerFailed, kLabelPartLines, [&](size_t s) {
        return render_lines(c, points * s / shares, points * (s + 1) / shares,
                            s < spare.size() ? std::move(spare[s]) : BatchLines{});
    });
}

// The file's row groups in batches [first, end) of about `round_bytes` of
// rendered cells, judged by the bytes per row of the batches before.
uint64_t batch_end(const ParquetFileMeta& meta, uint64_t first, uint64_t bytes_per_row, uint64_t round_bytes) {
    const uint64_t rows_wanted = bytes_per_row == 0 ? 0 : std::max<uint64_t>(round_bytes / bytes_per_row, 1);
    uint64_t end = first + 1, rows = static_cast<uint64_t>(meta.row_groups[first].num_rows);
    while (end < meta.row_groups.size() && rows < rows_wanted) {
        rows += static_cast<uint64_t>(meta.row_groups[end].num_rows);
        ++end;
    }
    return end;
}

bool group_rows_add_up(const ParquetFileMeta& meta) {
    uint64_t sum = 0;
    for (const RowGroupInfo& group : meta.row_groups)
        if (group.num_rows < 0 || __builtin_add_overflow(sum, static_cast<uint64_t>(group.num_rows), &sum))
            return false;
    return sum == meta.total_rows;
}

// The input seen as the file of row groups [first, end) only.
ParquetInput batch_input(const ParquetInput& input, uint64_t first, uint64_t end) {
    ParquetInput batch;
    batch.slab = InputSlab::from_held(nullptr, input.slab.data(), input.slab.size());
    batch.path = input.path;
    batch.column_names = input.column_names;
    auto meta = std::make_shared<ParquetFileMeta>();
    meta->columns = input.meta->columns;
    meta->row_groups.assign(input.meta->row_groups.begin() + static_cast<std::ptrdiff_t>(first),
                            input.meta->row_groups.begin() + static_cast<std::ptrdiff_t>(end));
    for (const RowGroupInfo& group : meta->row_groups) meta->total_rows += static_cast<uint64_t>(group.num_rows);
    batch.meta = std::move(meta);
    return batch;
}

}  // namespace

Result<SplitSide> split_parquet_side(const ParquetInput& input, std::span<const std::string> columns,
                                     const SplitRequest& request, SideFolder& folder) {
    check_invariant(input.meta != nullptr, "a Parquet input without its metadata");
    const LineShape shape = line_shape(columns, *request.key);
    SplitSide out;
    std::vector<PartFile> files;
    for (uint64_t i = 0; i < request.parts; ++i) {
        files.push_back(TRY(PartFile::create(folder, request.room_needed, request.writeback_step)));
        out.parts.push_back(SidePart{files.back().path(), 0, 0});
    }
    const ParquetFileMeta& meta = *input.meta;
    // Row groups whose rows do not add up to the file's are decoded together, as
    // the in-memory run decodes them.
    const bool by_groups = group_rows_add_up(meta);
    const uint64_t groups = by_groups ? meta.row_groups.size() : 1;
    uint64_t bytes_per_row = 0, first = 0;
    std::vector<BatchLines> spare;
    while (first < groups) {
        const uint64_t end = by_groups ? batch_end(meta, first, bytes_per_row, request.round_bytes) : 1;
        DecodedSide side;
        if (by_groups) {
            const ParquetInput batch = batch_input(input, first, end);
            side = TRY(decode_parquet_side(batch, columns, request.threads));
        } else
            side = TRY(decode_parquet_side(input, columns, request.threads));
        if (side.rows > 0) bytes_per_row = std::max<uint64_t>(side.text.size() / side.rows, 1);
        if (side.rows > 0) {
            std::vector<BatchLines> lines =
                TRY(render_batch(BatchContext{side, shape, request}, request.threads, spare));
            side = DecodedSide{};  // the cells' text goes before the lines are written
            const uint64_t writers = workers_for(request.parts, request.threads);
            TRY(run_shares<void>(writers, kComparisonWorkerFailed, kLabelPartLines, [&](size_t w) -> Status {
                for (uint64_t part = w; part < request.parts; part += writers)
                    for (BatchLines& chunk : lines) {
                        TRY(files[part].append(chunk.by_part[part]));
                        chunk.by_part[part].clear();
                    }
                return {};
            }));
            for (const BatchLines& chunk : lines)
                for (uint64_t part = 0; part < request.parts; ++part) out.parts[part].rows += chunk.rows_by_part[part];
            spare = std::move(lines);
        }
        first = end;
    }
    for (uint64_t part = 0; part < request.parts; ++part) {
        out.parts[part].bytes = files[part].bytes();
        TRY(files[part].finish());
    }
    return out;
}

}  // namespace quorvex
