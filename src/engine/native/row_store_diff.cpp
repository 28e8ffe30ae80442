#include "engine/native/row_store_diff.h"

#include <algorithm>
#include <array>

#include "base/alloc.h"
#include "diff/encoded_row_text.h"
#include "diff/key_order.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelChangedPairs = "the changed keys";
constexpr std::string_view kLabelRemovedRows = "the removed keys";
constexpr std::string_view kLabelAddedRows = "the added keys";
constexpr std::string_view kLabelKeyTexts = "a key's texts";
constexpr std::string_view kLabelReportRow = "a report row";

struct ChangedPair {
    RowRef a = 0;
    RowRef b = 0;
};

// One of A's keys on its way to its lookup in B.
struct PendingLookup {
    RowRef ref = 0;
    uint64_t hash = 0;  // under B's table
};
constexpr uint64_t kLookahead = 16;

// Calls on_change(j, a_cell, b_cell) for each compared cell that differs; true
// when one did.
template <class OnChange>
bool compare_row_cells(const StoredRow& ra, const StoredRow& rb, uint64_t n, const ValueRules& rules,
                       OnChange on_change) {
    const std::string_view ca = ra.cells.substr(ra.key.size()), cb = rb.cells.substr(rb.key.size());
    // Equal bytes are equal cells under every rule.
    if (ca == cb) return false;
    CellCursor x(ca), y(cb);
    bool any = false;
    for (uint64_t j = 0; j < n; ++j) {
        const StoredCell va = x.next(), vb = y.next();
        if (compared_cells_equal(va, vb, rules.number_rule(j))) continue;
        any = true;
        on_change(j, va, vb);
    }
    return any;
}

// The key texts of each row, and the stable order of the rows in the key order.
struct SortedKeys {
    std::vector<TextRow> keys;
    std::vector<uint64_t> order;
};

Result<SortedKeys> sort_by_key(const RowArena& rows, const std::vector<RowRef>& refs, uint64_t k) {
    SortedKeys out;
    RepairedKeyBytes repaired_bytes;
    TRY(try_reserve_more(out.keys, refs.size(), kLabelKeyTexts));
    for (RowRef ref : refs) {
        const std::string_view key = rows.row(ref).key;
        bool repaired = false;
        auto texts = TRY(encoded_row_texts(key, k, kLabelKeyTexts, &repaired));
        if (repaired) repaired_bytes.insert_or_assign(out.keys.size(), TRY(encoded_key_bytes(key, k)));
        out.keys.push_back(std::move(texts));
    }
    out.order = TRY(key_sorted_order(out.keys, k, repaired_bytes));
    return out;
}

// Whole rows (key, compared and not-compared cells) as report rows of text cells,
// in the sorted order, at most `limit`.
Result<std::vector<ReportRow>> build_row_section(const RowArena& rows, const std::vector<RowRef>& refs,
                                                 const std::vector<uint64_t>& order, uint64_t limit) {
    std::vector<ReportRow> out;
    const uint64_t count = std::min<uint64_t>(limit, order.size());
    TRY(try_reserve_more(out, count, kLabelReportRow));
    for (uint64_t i = 0; i < count; ++i) {
        auto texts = TRY(encoded_row_texts(rows.row(refs[order[i]]).cells, UINT64_MAX, kLabelReportRow));
        ReportRow row;
        TRY(try_reserve_more(row, texts.size(), kLabelReportRow));
        for (auto& text : texts) row.push_back(ReportCell::text(std::move(text)));
        out.push_back(std::move(row));
    }
    return out;
}

// What the walk over the keys finds: the matched, changed, removed and added
// keys, and each compared column's changed, blanked and filled counts.
struct KeyWalk {
    std::vector<uint64_t> changed, blanked, filled;
    std::vector<NumberTally> numbers;
    std::vector<ChangedPair> changed_pairs;
    std::vector<RowRef> removed, added;
    uint64_t matched = 0;

    explicit KeyWalk(uint64_t n) : changed(n, 0), blanked(n, 0), filled(n, 0), numbers(n) {}
};

// A's keys, in first-seen order, looked up in B: a matched key is marked in B and
// its cells compared, a key B lacks is removed.
Status walk_keys_of_a(const RowStore& a, RowStore& b, uint64_t n, const ValueRules& rules, KeyWalk& walk) {
    Status walked;
    auto join = [&](const PendingLookup& lookup) {
        if (!walked) return;
        const StoredRow ra = a.rows.row(lookup.ref);
        const auto found = b.rows_by_key.find(ra.key, lookup.hash, b.rows);
        if (!found) {
            walked = try_push(walk.removed, lookup.ref, kLabelRemovedRows);
            return;
        }
        ++walk.matched;
        b.rows.mark_matched(*found);
        bool any = compare_row_cells(ra, b.rows.row(*found), n, rules, [&](uint64_t j, StoredCell va, StoredCell vb) {
            ++walk.changed[j];
            if (!vb) ++walk.blanked[j];
            if (!va) ++walk.filled[j];
            walk.numbers[j].add_changed_cell(va, vb, rules.number_rule(j));
        });
        if (any) walked = try_push(walk.changed_pairs, ChangedPair{lookup.ref, *found}, kLabelChangedPairs);
    };
    // The lookups run kLookahead keys behind the hashing: halfway, the slot
    // they will read is in the cache and the row it names is fetched.
    std::array<PendingLookup, kLookahead> ring;
    uint64_t started = 0;
    a.rows.for_each([&](RowRef ref, const StoredRow& ra) {
        if (started >= kLookahead) join(ring[started % kLookahead]);
        if (started >= kLookahead / 2) {
            if (auto candidate = b.rows_by_key.first_candidate(ring[(started - kLookahead / 2) % kLookahead].hash))
                b.rows.prefetch(*candidate);
        }
        const uint64_t hash = b.rows_by_key.hash(ra.key);
        b.rows_by_key.prefetch(hash);
        ring[started % kLookahead] = PendingLookup{ref, hash};
        ++started;
    });
    for (uint64_t i = started > kLookahead ? started - kLookahead : 0; i < started; ++i) join(ring[i % kLookahead]);
    return walked;
}

// B's keys that A lacks: the ones the walk left unmarked.
Status collect_added_keys(const RowStore& b, KeyWalk& walk) {
    Status walked;
    b.rows.for_each([&](RowRef ref, const StoredRow& rb) {
        if (walked && !rb.matched) walked = try_push(walk.added, ref, kLabelAddedRows);
    });
    return walked;
}

// The counts, the duplicate keys of each side among them, and the column statistics.
void count_the_walk(const RowStore& a, const RowStore& b, const KeyWalk& walk, DiffRows& diff) {
    for (uint64_t j = 0; j < walk.changed.size(); ++j)
        diff.columns.push_back(
            ColumnStats{a.compared_names[j], walk.changed[j], walk.blanked[j], walk.filled[j], walk.numbers[j]});
    DiffCounts& counts = diff.counts;
    counts.a_rows = a.rows_read;
    counts.b_rows = b.rows_read;
    counts.a_keys = a.rows.size();
    counts.b_keys = b.rows.size();
    counts.matched = walk.matched;
    counts.changed = walk.changed_pairs.size();
    counts.unchanged = walk.matched - walk.changed_pairs.size();
    counts.added = walk.added.size();
    counts.removed = walk.removed.size();
    a.rows.for_each([&](RowRef, const StoredRow& row) {
        if (row.count >= 2) ++counts.a_dup_keys, counts.a_dup_rows += row.count;
    });
    b.rows.for_each([&](RowRef, const StoredRow& row) {
        if (row.count >= 2) ++counts.b_dup_keys, counts.b_dup_rows += row.count;
    });
}

// The changed section's row for a changed pair: its key texts, then the cells
// that differ.
Result<ReportRow> build_changed_row(const StoredRow& ra, const StoredRow& rb, TextRow key_texts, uint64_t n,
                                    const ValueRules& rules) {
    std::vector<ChangedCell> cells;
    Status built;
    compare_row_cells(ra, rb, n, rules, [&](uint64_t j, StoredCell va, StoredCell vb) {
        if (!built) return;
        auto ta = encoded_cell_text(va, kLabelChangedCell);
        auto tb = encoded_cell_text(vb, kLabelChangedCell);
        if (!ta || !tb) {
            built = std::unexpected(!ta ? ta.error() : tb.error());
            return;
        }
        built =
            try_push(cells, ChangedCell{std::move(*ta), std::move(*tb), static_cast<uint32_t>(j)}, kLabelChangedCell);
    });
    TRY(std::move(built));
    ReportRow row;
    TRY(try_reserve_more(row, key_texts.size() + 1, kLabelReportRow));
    for (auto& text : key_texts) row.push_back(ReportCell::text(std::move(text)));
    row.push_back(ReportCell::changes(std::move(cells)));
    return row;
}

// The changed section in key order, at most `limit` rows, and the whole rows of
// those (of every changed pair when exporting).
Status build_changed_sections(const RowStore& a, const RowStore& b, const std::vector<ChangedPair>& changed_pairs,
                              const EngineSettings& settings, uint64_t limit, DiffRows& diff) {
    const uint64_t k = a.key_count, n = a.compared_names.size();
    std::vector<RowRef> changed_a_refs;
    TRY(try_reserve_more(changed_a_refs, changed_pairs.size(), kLabelChangedPairs));
    for (const ChangedPair& pair : changed_pairs) changed_a_refs.push_back(pair.a);
    auto sorted = TRY(sort_by_key(a.rows, changed_a_refs, k));
    const uint64_t shown = std::min<uint64_t>(limit, changed_pairs.size());
    TRY(try_reserve_more(diff.changed, shown, kLabelReportRow));
    for (uint64_t i = 0; i < shown; ++i) {
        const uint64_t at = sorted.order[i];
        diff.changed.push_back(TRY(build_changed_row(a.rows.row(changed_pairs[at].a), b.rows.row(changed_pairs[at].b),
                                                     std::move(sorted.keys[at]), n, settings.rules)));
    }
    const uint64_t whole = settings.exporting ? changed_pairs.size() : shown;
    TRY(try_reserve_more(diff.changed_a, whole, kLabelReportRow));
    TRY(try_reserve_more(diff.changed_b, whole, kLabelReportRow));
    for (uint64_t i = 0; i < whole; ++i) {
        const uint64_t at = sorted.order[i];
        auto ta = TRY(encoded_row_texts(a.rows.row(changed_pairs[at].a).cells, UINT64_MAX, kLabelReportRow));
        auto tb = TRY(encoded_row_texts(b.rows.row(changed_pairs[at].b).cells, UINT64_MAX, kLabelReportRow));
        diff.changed_a.push_back(std::move(ta));
        diff.changed_b.push_back(std::move(tb));
    }
    return {};
}

}  // namespace

Result<DiffRows> diff_row_stores(const RowStore& a, RowStore& b, const EngineSettings& settings) {
    check_invariant(a.key_count == b.key_count && a.compared_names.size() == b.compared_names.size(),
                    "two row stores of different shapes");
    const uint64_t k = a.key_count, n = a.compared_names.size();
    DiffRows diff;
    try {
        KeyWalk walk(n);
        TRY(walk_keys_of_a(a, b, n, settings.rules, walk));
        TRY(collect_added_keys(b, walk));
        count_the_walk(a, b, walk, diff);
        if (!settings.keep_rows) return diff;

        // The rows, in key order: all of them when exporting, else as many as a
        // section can show and one more (which marks it truncated).
        const uint64_t one_more = settings.max_rows == UINT64_MAX ? UINT64_MAX : settings.max_rows + 1;
        const uint64_t limit = settings.exporting ? UINT64_MAX : one_more;
        {
            auto sorted = TRY(sort_by_key(a.rows, walk.removed, k));
            diff.removed = TRY(build_row_section(a.rows, walk.removed, sorted.order, limit));
        }
        {
            auto sorted = TRY(sort_by_key(b.rows, walk.added, k));
            diff.added = TRY(build_row_section(b.rows, walk.added, sorted.order, limit));
        }
        TRY(build_changed_sections(a, b, walk.changed_pairs, settings, limit, diff));
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error(kLabelReportRow, saturating_bytes(k + n, 64)));
    }
    return diff;
}

}  // namespace quorvex
