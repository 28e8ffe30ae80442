/*
 * Looks up a row of the other side in a built key index. lookup_row_in_key_index picks a proof
 * test from the hint's kind and the side's kind, then hands it to probe_key_index. That function
 * walks the slots from the key's home slot. For each slot whose tag matches, it tries the proof
 * test first, which gives FoundIdentical. Otherwise it compares the full hash, and then the key
 * cells unless the caller passed no probe keys. A hint that does not fit the side falls back to a
 * test that proves nothing, so only the hash and the cells decide.
 */
#include "engine/turbo/key_lookup.h"

#include <cstring>

#include "engine/turbo/ndjson_member_walk.h"

namespace quorvex {

namespace {

// The hint's bytes must start the candidate row, and the byte after them must end a field. For
// example, with hint "1,ab" and delimiter ',', the rows "1,ab,x" and "1,ab\n" match, but "1,abc,x"
// does not. The bounds are checked first, so memcmp never reads past the slab.
bool prefix_hint_matches(const TextSide& side, uint64_t position, const LookupHint& hint) {
    const uint64_t len = side.slab.size();
    const uint64_t n = hint.bytes.size();
    if (position > len || n > len - position) return false;
    const char* text = side.slab.data();
    if (n > 0 && std::memcmp(text + position, hint.bytes.data(), n) != 0) return false;
    const uint64_t after = position + n;
    return after == len || text[after] == hint.delimiter || text[after] == '\n';
}

}  // namespace

namespace {

// The probe from the key's home slot. `proves(r)` says whether the hint proves
// row r from its bytes; it is chosen once per lookup, by the hint's kind.
template <class Proves>
LookupResult probe_key_index(const KeyIndex& index, const LoadedSide& side, const InputSlab& probe_slab,
                             const FieldHandle* probe_keys, uint64_t k, uint64_t hash, const EngineSettings& settings,
                             std::span<FieldHandle> candidate_cells, Proves proves) {
    // The walk ends only at an empty slot or at a match. Tag-mismatched slots are skipped without
    // touching the row's hash or bytes.
    const uint32_t tag = slot_tag_bits(hash, index.id_bits);
    const uint32_t id_mask = index.id_mask;
    uint64_t s = home_slot(hash, index.home_mask);
    for (;; s = next_probe_slot(s, index.probe_mask)) {
        const uint32_t v = index.slots[s];
        if (v == 0) return {0, LookupOutcome::Absent};
        if ((v & ~id_mask) != tag) continue;
        // After a build, a slot's low bits hold the key's first row + 1.
        const uint32_t r = (v & id_mask) - 1;
        check_invariant(r < index.hashes.size(), "a key index slot naming no row");
        // A row that the hint proves equal holds the probing row's key bytes, so
        // its hash is equal too: the row's bytes are read before its hash.
        if (proves(r)) return {r, LookupOutcome::FoundIdentical};
        if (index.hashes[r] != hash) continue;
        // With no parsed probe keys, the first row with an equal hash is returned as a candidate,
        // not as a proven match.
        if (probe_keys == nullptr) return {r, LookupOutcome::Found};
        // The whole row is parsed into candidate_cells, so the caller holds the found row's cells
        // when the outcome is Found.
        load_row_cells(side, index.offsets, r, candidate_cells);
        if (key_cells_equal(probe_slab, probe_keys, side_slab(side), candidate_cells.data(), k, settings.rules))
            return {r, LookupOutcome::Found};
    }
}

}  // namespace

LookupResult lookup_row_in_key_index(const KeyIndex& index, const LoadedSide& side, const InputSlab& probe_slab,
                                     const FieldHandle* probe_keys, uint64_t k, uint64_t hash,
                                     const EngineSettings& settings, const LookupHint& hint,
                                     std::span<FieldHandle> candidate_cells) {
    // A table with no slots yields the default result: Absent, with row 0.
    if (index.slots.empty()) return {};
    auto probe = [&](auto proves) {
        return probe_key_index(index, side, probe_slab, probe_keys, k, hash, settings, candidate_cells, proves);
    };
    const TextSide* text = std::get_if<TextSide>(&side);
    switch (hint.kind) {
        case LookupHintKind::Prefix:
            if (text == nullptr) break;
            return probe([&](uint32_t r) { return prefix_hint_matches(*text, index.offsets[r], hint); });
        case LookupHintKind::WholeRow: {
            const JsonKeyTable* table = text ? std::get_if<JsonKeyTable>(&text->full) : nullptr;
            if (table == nullptr) break;
            return probe([&](uint32_t r) {
                // Start and end are bounds-checked before substr, so a bad offset fails the proof
                // instead of slicing outside the text.
                const uint64_t start = index.offsets[r], end = text_row_end(index.offsets, r, text->slab.size());
                return start <= end && end <= text->slab.size() &&
                       whole_row_hint_matches(*table, hint.bytes, text->slab.bytes().substr(start, end - start));
            });
        }
        case LookupHintKind::LaidOutRow: {
            if (text != nullptr) break;
            const InputSlab& slab = side_slab(side);
            return probe([&](uint32_t r) {
                const uint64_t start = index.offsets[r], n = hint.bytes.size();
                // An empty hint (n = 0) proves nothing, since it would match any row.
                return start <= slab.size() && n <= slab.size() - start && n > 0 &&
                       std::memcmp(slab.data() + start, hint.bytes.data(), n) == 0;
            });
        }
        case LookupHintKind::None:
            break;
    }
    // Reached for None and for each hint that does not suit the side; the probe then relies on
    // hashes and cells alone.
    return probe([](uint32_t) { return false; });
}

}  // namespace quorvex
