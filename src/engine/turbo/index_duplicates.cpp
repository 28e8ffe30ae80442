/*
 * Builds each side's duplicate-key section from its key index: build_duplicate_sections runs
 * build_duplicate_section for A then B, which walks the index's per-key counts and, for each key
 * seen on two or more rows, takes its report texts (from the index's record, or read back from the
 * key's first row) and, when those texts may have been repaired, the key's compare bytes from
 * read_key_bytes. The collected DuplicateKey entries go to the generic section builder with the
 * key columns and the row cap.
 */
#include "engine/turbo/index_duplicates.h"

#include <algorithm>
#include <new>
#include <vector>

#include "base/alloc.h"
#include "diff/key_order.h"
#include "engine/turbo/row_join.h"

namespace quorvex {

namespace {

// The key texts of a duplicated key: recorded by the index, else read from its first row.
Result<TextRow> duplicated_key_texts(const LoadedSide& side, const KeyIndex& index, uint32_t id, uint64_t k,
                                     const EngineSettings& settings) {
    // A key the index recorded texts for is copied rather than re-read, so the side is only read
    // for keys without a record.
    if (auto it = index.duplicate_key_texts.find(id); it != index.duplicate_key_texts.end()) {
        TextRow copy;
        // The reserve and the copy can both fail to allocate; either way the caller gets an
        // out-of-memory error under the duplicated-key label instead of an exception.
        TRY(try_reserve_more(copy, k, kLabelDuplicatedKey));
        try {
            copy = it->second;
        } catch (const std::bad_alloc&) {
            return std::unexpected(make_out_of_memory_error(kLabelDuplicatedKey, saturating_bytes(k, 32)));
        }
        return copy;
    }
    // At least one slot, so the buffer exists even for a key of zero columns; only the first k
    // handles are passed on as a span.
    std::vector<FieldHandle> cells(std::max<uint64_t>(k, 1), kNullHandle);
    load_key_cells(side, index.offsets, index.first_rows[id], k, cells);
    return key_cells_report_texts(side_slab(side), std::span<const FieldHandle>(cells.data(), k), settings.rules);
}

}  // namespace

Result<RowTable> build_duplicate_section(const LoadedSide& side, const KeyIndex& index,
                                         const EngineSettings& settings) {
    const uint64_t k = settings.key.size();
    // first_rows is indexed by the same key id as counts below, so both must have one entry per
    // key.
    check_invariant(index.counts.size() == index.first_rows.size(), "a key index without one count per key");

    std::vector<DuplicateKey> keys;
    for (uint32_t id = 0; id < index.counts.size(); ++id) {
        // A count of 0 or 1 is not a duplicate; a key on 3 rows gets one entry with count 3.
        if (index.counts[id] < 2) continue;
        auto texts = TRY(duplicated_key_texts(side, index, id, k, settings));
        std::optional<TextRow> bytes;
        // The bytes are kept only when the texts may have been repaired, so the key order can
        // still tell apart keys whose texts read alike.
        if (key_texts_may_be_repaired(texts, k))
            bytes = TRY(read_key_bytes(side, index.offsets, index.first_rows[id], k, settings.rules));
        TRY(try_push(keys, DuplicateKey{std::move(texts), index.counts[id], std::move(bytes)}, kLabelDuplicatedKey));
    }
    return build_duplicate_section(std::move(keys), settings.key, settings.max_rows);
}

Result<TextRow> read_key_bytes(const LoadedSide& side, std::span<const uint64_t> offsets, uint64_t row, uint64_t k,
                               const ValueRules& rules, const CapturedRows* captured, RowSide which) {
    constexpr std::string_view kLabelKeyBytes = "the key order";
    // The handle buffer spans the whole side width because the row's field handles are read in
    // full; only the first k are turned into compare values.
    std::vector<FieldHandle> handles(static_cast<size_t>(side_width(side)), kNullHandle);
    check_invariant(handles.size() >= k, "a side narrower than its key");
    const InputSlab& slab = get_row_field_handles(side, offsets, captured, which, row, handles);
    TextRow bytes;
    TRY(try_reserve_more(bytes, k, kLabelKeyBytes));
    try {
        // Each value keeps its optional form, so a null cell stays distinct from an empty text in
        // the key order.
        for (uint64_t c = 0; c < k; ++c) bytes.push_back(field_handle_to_compare_value(slab, handles[c], rules));
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error(kLabelKeyBytes, saturating_bytes(k, 64)));
    }
    return bytes;
}

Result<DuplicateSections> build_duplicate_sections(const LoadedSide& side_a, const KeyIndex& index_a,
                                                   const LoadedSide& side_b, const KeyIndex& index_b,
                                                   const EngineSettings& settings) {
    // Without kept rows no key texts are read at all; the sections hold only the key's columns.
    if (!settings.keep_rows)
        return DuplicateSections{build_empty_duplicate_section(settings.key),
                                 build_empty_duplicate_section(settings.key)};
    auto a = TRY(build_duplicate_section(side_a, index_a, settings));
    auto b = TRY(build_duplicate_section(side_b, index_b, settings));
    return DuplicateSections{std::move(a), std::move(b)};
}

}  // namespace quorvex
