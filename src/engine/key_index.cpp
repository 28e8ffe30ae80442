// The key index (being written).
#include "engine/key_index.h"

namespace quorvex {

// Every Result or Status returned in this file is the same failure, "the key index is not built
// yet", so a caller's TRY stops before it uses any index.
Result<KeyIndex> build_key_index(const LoadedSide&, uint64_t, const CompareSettings&, uint64_t, std::string_view,
                                 const KeyIndexHooks&) {
    return fail("the key index is not built yet");
}
// For any row count, the slot count is kMinSlotCount and the id width is 32 bits.
uint64_t key_index_slot_count(uint64_t) { return kMinSlotCount; }
uint32_t key_index_id_bits(uint64_t) { return 32; }
Result<std::vector<uint32_t>> alloc_slot_table(uint64_t) { return fail("the key index is not built yet"); }
// Parallel insertion is never chosen and never forced.
bool should_insert_in_parallel(uint64_t, uint64_t) { return false; }
bool parallel_insert_forced() { return false; }
Result<KeyIndex> prepare_key_index(std::vector<uint64_t>, std::vector<uint64_t>, const CompareSettings&, bool) {
    return fail("the key index is not built yet");
}
Status insert_index_row(KeyIndex&, const LoadedSide&, uint64_t, const CompareSettings&, uint64_t,
                        std::span<FieldHandle>, std::span<FieldHandle>) {
    return fail("the key index is not built yet");
}
// The key-cell loaders leave their output spans untouched.
void load_key_cells_a(const LoadedSide&, std::span<const uint64_t>, uint64_t, uint64_t, std::span<FieldHandle>) {}
void load_key_cells_b(const LoadedSide&, std::span<const uint64_t>, uint64_t, std::span<FieldHandle>) {}
// Key cells never compare equal.
bool key_cells_equal(const InputSlab&, const FieldHandle*, const InputSlab&, const FieldHandle*, uint64_t,
                     const CompareSettings&) {
    return false;
}
Result<TextRow> key_cells_report_texts(const InputSlab&, std::span<const FieldHandle>, const CompareSettings&) {
    return fail("the key index is not built yet");
}
// A lookup returns a default-built LookupResult whatever its inputs.
LookupResult lookup_row_in_key_index(const KeyIndex&, const LoadedSide&, const InputSlab&, const FieldHandle*,
                                     uint64_t, uint64_t, const CompareSettings&, const LookupHint&,
                                     std::span<FieldHandle>) {
    return {};
}
// No whole-row hint ever matches.
bool whole_row_hint_matches(const JsonKeyTable&, std::string_view, std::string_view) { return false; }

}  // namespace quorvex
