#include "engine/partitioned/partition_pass.h"

#include <algorithm>

#include "base/alloc.h"
#include "base/parallel.h"
#include "engine/partitioned/part_hash.h"
#include "engine/turbo/sweep.h"
#include "input/row_scan.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelPartBuffers = "the part buffers";

// One chunk's rows, by part: where they are in the text (rows that follow one
// another in the text and go to the same part make one span).
struct ChunkRows {
    std::vector<std::vector<TextSpan>> by_part;
    std::vector<uint64_t> rows_by_part;
    InputReadNotes tally;  // firsts: row starts
    uint64_t stop = 0;     // where the first row at or after the chunk's end begins
};

struct SplitContext {
    const TextInput& input;
    const SplitRequest& request;
    const ColumnLayout& layout;
    RowFitRules fit;
};

// `out`: an earlier round's chunk, whose lists keep their room, or a new one.
Result<ChunkRows> split_chunk(const SplitContext& c, uint64_t from, uint64_t to, ChunkRows out) {
    const char* text = c.input.slab.data();
    const uint64_t length = c.input.slab.size();
    const uint64_t k = c.request.key->size(), parts = c.request.parts;
    out.by_part.resize(parts);
    for (std::vector<TextSpan>& spans : out.by_part) spans.clear();
    out.tally = {};
    out.rows_by_part.assign(parts, 0);
    std::vector<FieldHandle> row(std::max<uint64_t>(k, 1));
    uint64_t p = from;
    for (;;) {
        p = skip_blank_lines(c.input.slab.mode(), text, length, p, length);
        if (p >= to || p >= length) break;
        std::fill(row.begin(), row.end(), kNullHandle);
        uint64_t fields = 0;
        const uint64_t next = parse_row_fields_counting(c.layout, text, length, p, length, row.data(), k, fields);
        const uint64_t hash = part_key_hash(c.input.slab, row.data(), k, *c.request.rules);
        note_text_row(c.fit, text, p, next, fields, p, out.tally);
        if (!c.request.keeps(hash)) {
            p = next;
            continue;
        }
        const uint64_t part = part_of_hash(hash, parts);
        std::vector<TextSpan>& spans = out.by_part[part];
        if (!spans.empty() && spans.back().offset + spans.back().length == p)
            spans.back().length += next - p;
        else
            TRY(try_push(spans, TextSpan{p, next - p}, kLabelPartBuffers));
        ++out.rows_by_part[part];
        p = next;
    }
    out.stop = p;
    return out;
}

// The chunks of one round over [from, end): each chunk's rows, or none when the
// chunks did not meet at their bounds. `spare`: the last round's chunks, reused.
Result<std::vector<ChunkRows>> split_round(const SplitContext& c, const std::vector<uint64_t>& bounds,
                                           std::vector<ChunkRows>& spare) {
    const uint64_t chunks = bounds.size() - 1;
    auto results = TRY(run_shares<ChunkRows>(chunks, kComparisonWorkerFailed, kLabelPartBuffers, [&](size_t i) {
        return split_chunk(c, bounds[i], bounds[i + 1], i < spare.size() ? std::move(spare[i]) : ChunkRows{});
    }));
    for (uint64_t i = 0; i + 1 < chunks; ++i)
        if (results[i].stop != bounds[i + 1]) return std::vector<ChunkRows>{};
    return results;
}

}  // namespace

Result<SplitSide> split_text_side(const TextInput& input, const SplitRequest& request, SideFolder& folder) {
    const char* text = input.slab.data();
    const uint64_t length = input.slab.size();
    const bool csv = input.slab.mode() == EscapeMode::Csv;
    const uint64_t bom = utf8_bom_length(input.slab.bytes());
    const uint64_t start = std::max(input.data_offset, bom);

    SplitSide out;
    std::string header;
    if (csv && input.data_offset > bom) {
        header.assign(text + bom, input.data_offset - bom);
        if (!header.ends_with('\n')) header += '\n';
    }
    out.header_bytes = header.size();

    std::vector<PartFile> files;
    for (uint64_t i = 0; i < request.parts; ++i) {
        files.push_back(TRY(PartFile::create(folder, request.room_needed)));
        TRY(files.back().append(header));
        out.parts.push_back(SidePart{files.back().path(), 0, 0});
    }

    const ColumnLayout layout = TRY(build_text_column_layout(input, *request.key, request.key->size()));
    const SplitContext context{input, request, layout, row_fit_rules(input)};
    InputReadNotes tally;
    std::vector<ChunkRows> spare;
    uint64_t p = start;
    while (p < length) {
        const uint64_t end = length - p > request.round_bytes ? p + request.round_bytes : length;
        auto bounds = TRY(split_text_into_row_chunks(text, p, end, request.threads, false));
        auto chunks = TRY(split_round(context, bounds, spare));
        if (chunks.empty() && csv) {
            bounds = TRY(split_text_into_row_chunks(text, p, end, request.threads, true));
            chunks = TRY(split_round(context, bounds, spare));
        }
        if (chunks.empty()) chunks = TRY(split_round(context, std::vector<uint64_t>{p, end}, spare));
        check_invariant(chunks.size() == bounds.size() - 1 || chunks.size() == 1, "a round without its chunks");
        // Each part's rows in chunk order; the parts written on all workers.
        const uint64_t writers = workers_for(request.parts, request.threads);
        TRY(run_shares<void>(writers, kComparisonWorkerFailed, kLabelPartBuffers, [&](size_t w) -> Status {
            for (uint64_t part = w; part < request.parts; part += writers)
                for (ChunkRows& chunk : chunks) {
                    TRY(files[part].append_spans(text, chunk.by_part[part]));
                    chunk.by_part[part].clear();
                }
            return {};
        }));
        for (ChunkRows& chunk : chunks) {
            for (uint64_t part = 0; part < request.parts; ++part) out.parts[part].rows += chunk.rows_by_part[part];
            tally.add_later(chunk.tally);
        }
        check_invariant(chunks.back().stop > p, "a round that read no row");
        p = chunks.back().stop;
        spare = std::move(chunks);
    }
    for (uint64_t part = 0; part < request.parts; ++part) {
        out.parts[part].bytes = files[part].bytes() - header.size();
        TRY(files[part].finish());
    }
    out.notes = notes_at_lines(tally, text);
    return out;
}

}  // namespace quorvex
