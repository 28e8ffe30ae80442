// The sweep (being written).
#include "engine/sweep.h"

namespace quorvex {

// The message sends the user to the native engine for such a field.
RunError make_oversized_field_error() {
    return RunError("a field larger than 8388607 bytes is more than this engine packs; use --engine native");
}

Result<SweptRows> sweep_side(const LoadedSide&, uint64_t, const CompareSettings&, uint64_t, PhaseTimer& timer,
                             const JoinSink*) {
    timer.record_phase_lap("sweep (parallel)");
    return fail("the sweep is not built yet");
}

std::vector<uint64_t> split_range_evenly(uint64_t, uint64_t, uint64_t) { return {}; }
std::vector<uint64_t> split_text_into_row_chunks(const char*, uint64_t start, uint64_t end, uint64_t, bool) {
    return {start, end};
}
uint64_t count_quotes_in_chunk(const char*, uint64_t, std::span<const uint64_t>, size_t) { return 0; }
Result<SweptChunk> sweep_text_chunk(const TextSide&, std::span<const uint64_t>, size_t, uint64_t,
                                    const CompareSettings&, const JoinSink*) {
    return fail("the sweep is not built yet");
}
Result<std::vector<Result<SweptChunk>>> sweep_chunks_parallel(const TextSide&, std::span<const uint64_t>, uint64_t,
                                                              const CompareSettings&, const JoinSink*) {
    return fail("the sweep is not built yet");
}
Result<SweptChunk> sweep_laid_out_rows_part(const ColumnarSide&, uint64_t, uint64_t, uint64_t,
                                            const CompareSettings&) {
    return fail("the sweep is not built yet");
}
uint64_t laid_out_part_count(uint64_t, uint64_t) { return 1; }
Status concat_chunk_arrays(std::vector<uint64_t>&, std::vector<std::vector<uint64_t>>) {
    return fail("the sweep is not built yet");
}

}  // namespace quorvex
