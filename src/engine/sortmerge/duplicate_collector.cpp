/*
 * Collects one side's duplicated key groups as the merge join reports them, then turns the kept
 * ones into the duplicate-key section. add_duplicate_key counts every group. It holds the best
 * limit + 1 entries in a heap whose front ranks last, so a better newcomer replaces that entry.
 * build_sortmerge_duplicate_section sorts the heap best first and passes it to the shared section
 * builder.
 */
#include "engine/sortmerge/duplicate_collector.h"

#include <algorithm>

#include "base/alloc.h"
#include "diff/duplicate_section.h"
#include "diff/encoded_row_text.h"
#include "diff/key_order.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelDuplicatedKey = "a duplicated key";

// Does entry a rank before entry b in the section?
struct RanksBefore {
    uint64_t key_width;
    // More rows rank first, then key text order over key_width cells, then earlier arrival.
    // Arrival is distinct for each call, so no two entries tie.
    bool operator()(const DuplicateEntry& a, const DuplicateEntry& b) const {
        if (a.count != b.count) return a.count > b.count;
        if (const int c = compare_key_texts(a.key, b.key, key_width); c != 0) return c < 0;
        return a.arrival < b.arrival;
    }
};

}  // namespace

DuplicateCollector new_duplicate_collector(const std::vector<std::string>& key_names, uint64_t key_width,
                                           uint64_t max_rows, bool keep_entries) {
    DuplicateCollector collector;
    collector.key_names = key_names;
    collector.key_width = key_width;
    collector.limit = max_rows;
    collector.keep_entries = keep_entries;
    return collector;
}

Status add_duplicate_key(DuplicateCollector& collector, std::string_view key, uint64_t rows) {
    // The arrival number is taken for every group, including groups that are then dropped or only
    // counted.
    const uint64_t arrival = collector.duplicated_keys++;
    collector.duplicated_rows += rows;
    if (!collector.keep_entries) return {};
    // Keeping limit + 1 entries lets the section show max_rows and still know that it was cut. For
    // UINT64_MAX the + 1 would wrap to 0, so the value stays UINT64_MAX.
    const uint64_t kept = collector.limit == UINT64_MAX ? UINT64_MAX : collector.limit + 1;
    const RanksBefore ranks_before{collector.key_width};
    auto& entries = collector.entries;
    // A full list: a key with fewer rows than the last kept one cannot rank before it.
    if (entries.size() >= kept && rows < entries.front().count) return {};
    bool repaired = false;
    DuplicateEntry entry{TRY(encoded_row_texts(key, collector.key_width, kLabelDuplicatedKey, &repaired)), rows,
                         arrival};
    // While the heap is not full, every key is kept whatever its rank.
    if (entries.size() < kept) {
        TRY(try_push(entries, std::move(entry), kLabelDuplicatedKey));
        std::push_heap(entries.begin(), entries.end(), ranks_before);
        return {};
    }
    // With a full heap, the new entry replaces the front only if it ranks before it. For example,
    // with limit 2 and counts {5, 4, 3}, a new group of 3 with a smaller key evicts the old 3.
    // pop_heap moves the front to the back, where it is overwritten.
    if (!ranks_before(entry, entries.front())) return {};
    std::pop_heap(entries.begin(), entries.end(), ranks_before);
    entries.back() = std::move(entry);
    std::push_heap(entries.begin(), entries.end(), ranks_before);
    return {};
}

Result<RowTable> build_sortmerge_duplicate_section(DuplicateCollector collector) {
    if (!collector.keep_entries) return build_empty_duplicate_section(collector.key_names);
    // sort_heap with the same comparator leaves the entries in its ascending order, which is best
    // first.
    std::sort_heap(collector.entries.begin(), collector.entries.end(), RanksBefore{collector.key_width});
    std::vector<DuplicateKey> keys;
    TRY(try_reserve_more(keys, collector.entries.size(), kLabelDuplicatedKey));
    for (auto& entry : collector.entries) keys.push_back(DuplicateKey{std::move(entry.key), entry.count});
    check_invariant(keys.size() <= collector.duplicated_keys, "more duplicate entries than duplicated keys");
    return build_duplicate_section(std::move(keys), collector.key_names, collector.limit);
}

}  // namespace quorvex
