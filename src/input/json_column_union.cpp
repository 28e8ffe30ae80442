#include "input/json_column_union.h"

#include <algorithm>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "base/alloc.h"
#include "base/parallel.h"
#include "input/csv_field.h"
#include "input/json_row_scan.h"
#include "input/row_scan.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelUnion = "the column names of an NDJSON input";

// The names a block of rows adds, and the start of the first row at or after the
// block's end.
struct BlockNames {
    NewJsonNames found;
    uint64_t stop = 0;
};

// The rows that start in [begin, end), and no more than `rows` of them.
BlockNames walk_block(const KnownJsonNames& known, const TextInput& input, uint64_t begin, uint64_t end,
                      uint64_t rows) {
    const char* text = input.slab.data();
    const uint64_t length = input.slab.size();
    BlockNames out;
    uint64_t p = begin, count = 0;
    while (p < end && count < rows) {
        p = skip_blank_lines(EscapeMode::Json, text, length, p, end);
        if (p >= end) break;
        const uint64_t next = note_new_json_names(known, input.slab, length, p, out.found);
        check_invariant(next > p, "an NDJSON row that does not advance");
        p = next;
        ++count;
    }
    out.stop = p;
    return out;
}

// Appends the names a list of blocks found, in block order.
void append_block_names(TextInput& input, std::span<BlockNames> blocks) {
    std::vector<std::string> names;
    for (BlockNames& block : blocks)
        for (std::string& name : block.found.names) names.push_back(std::move(name));
    append_json_names(input.header, std::move(names));
}

// Block bounds over the data: every `block_bytes`, each moved past the next LF.
std::vector<uint64_t> block_bounds(const char* text, uint64_t start, uint64_t end, uint64_t block_bytes) {
    std::vector<uint64_t> bounds{start};
    for (uint64_t at = start + block_bytes; at < end; at += block_bytes) {
        const uint64_t lf = find_byte(text, std::max(at, bounds.back()), end, '\n');
        if (lf >= end) break;
        if (lf + 1 > bounds.back() && lf + 1 < end) bounds.push_back(lf + 1);
    }
    bounds.push_back(end);
    return bounds;
}

}  // namespace

void append_json_names(std::vector<std::string>& header, std::vector<std::string> names) {
    std::unordered_set<std::string> all(header.begin(), header.end());
    for (std::string& name : names)
        if (all.insert(name).second) header.push_back(std::move(name));
}

Status complete_json_header(TextInput& input, uint64_t threads, uint64_t block_bytes) {
    if (input.slab.mode() != EscapeMode::Json) return {};
    try {
        const KnownJsonNames known = make_known_json_names(input.header);
        const uint64_t length = input.slab.size();
        const uint64_t start = std::min(input.data_offset, length);
        const std::vector<uint64_t> bounds =
            block_bounds(input.slab.data(), start, length, std::max<uint64_t>(block_bytes, 1));
        const uint64_t blocks = bounds.size() - 1;
        auto walked = TRY(
            run_claimed_blocks<BlockNames>(blocks, std::max<uint64_t>(threads, 1), kComparisonWorkerFailed, kLabelUnion,
                                           [&](uint64_t b) -> Result<BlockNames> {
                                               return walk_block(known, input, bounds[b], bounds[b + 1], UINT64_MAX);
                                           }));
        // A block is a run of whole rows when the one before it stopped exactly at
        // its start; else (a string holding a line feed straddled a bound) the text
        // is walked again as one block.
        for (uint64_t b = 0; b + 1 < blocks; ++b) {
            if (walked[b].stop == bounds[b + 1]) continue;
            BlockNames whole = walk_block(known, input, start, length, UINT64_MAX);
            walked.clear();
            walked.push_back(std::move(whole));
            break;
        }
        append_block_names(input, walked);
        return {};
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error(kLabelUnion, saturating_bytes(input.header.size(), 64)));
    }
}

Status extend_json_header_over_rows(TextInput& input, uint64_t rows) {
    if (input.slab.mode() != EscapeMode::Json || rows == 0) return {};
    try {
        const KnownJsonNames known = make_known_json_names(input.header);
        const uint64_t length = input.slab.size();
        BlockNames walked = walk_block(known, input, std::min(input.data_offset, length), length, rows);
        append_block_names(input, std::span<BlockNames>(&walked, 1));
        return {};
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error(kLabelUnion, saturating_bytes(input.header.size(), 64)));
    }
}

}  // namespace quorvex
