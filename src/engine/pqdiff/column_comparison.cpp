#include "engine/pqdiff/column_comparison.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "base/alloc.h"
#include "base/parallel.h"
#include "engine/pqdiff/dictionary_interner.h"
#include "engine/pqdiff/parquet_values.h"

namespace quorvex {

namespace {

constexpr uint64_t kPrefetchDistance = 16;

RunError rows_disagree_error() { return RunError("parquet columns disagree about how many rows the file has"); }

Result<MappedColumn> read_named_column(std::string_view file, const std::vector<std::string>& names,
                                       const std::string& name, std::string_view path) {
    uint64_t index = 0;
    while (index < names.size() && names[index] != name) ++index;
    check_invariant(index < names.size(), "a compared column missing from its file");
    auto values = TRY(read_parquet_column_values(file, index, path));
    return MappedColumn{std::move(values), file};
}

// Raw mode: null and empty values are alike; others compare by their bytes.
inline bool raw_null(std::optional<std::string_view> v) { return !v || v->empty(); }

struct PairWalk {
    const ColumnCompareContext& c;
    const MappedColumn& a;
    const MappedColumn& b;
    ColumnCompareResult& out;

    void differs(uint64_t k, bool a_null, bool b_null) {
        ++out.changed;
        out.blanked += b_null;
        out.filled += a_null;
        out.bitset[k / 64] |= 1ull << (k % 64);
        if (c.keep_rows && out.changes.size() <= c.max_rows) {
            const uint32_t row_a = c.matched->a_rows[k], row_b = c.matched->b_rows[k];
            out.changes.push_back(PairChange{normalize_parquet_value(a.value(row_a), *c.rules), k,
                                             normalize_parquet_value(b.value(row_b), *c.rules)});
        }
    }
};

Status walk_dictionary_ids(PairWalk& walk) {
    DictionaryInterner interner;
    auto ids_a = TRY(intern_dictionary_ids(walk.a, interner, *walk.c.rules));
    auto ids_b = TRY(intern_dictionary_ids(walk.b, interner, *walk.c.rules));
    const auto& rows_a = walk.c.matched->a_rows;
    const auto& rows_b = walk.c.matched->b_rows;
    const uint32_t* indices_a = walk.a.values.indices.data();
    const uint32_t* indices_b = walk.b.values.indices.data();
    const uint64_t pairs = rows_a.size();
    for (uint64_t k = 0; k < pairs; ++k) {
        if (k + kPrefetchDistance < pairs) __builtin_prefetch(indices_b + rows_b[k + kPrefetchDistance]);
        const uint32_t ia = indices_a[rows_a[k]], ib = indices_b[rows_b[k]];
        const uint32_t id_a = ia == kNullDictionaryIndex ? kNullKeyId : ids_a[ia];
        const uint32_t id_b = ib == kNullDictionaryIndex ? kNullKeyId : ids_b[ib];
        if (id_a != id_b) walk.differs(k, id_a == kNullKeyId, id_b == kNullKeyId);
    }
    return {};
}

void walk_values(PairWalk& walk) {
    const auto& rows_a = walk.c.matched->a_rows;
    const auto& rows_b = walk.c.matched->b_rows;
    const ValueRules& rules = *walk.c.rules;
    const bool normalising = normalising_mode(rules);
    const uint64_t pairs = rows_a.size();
    for (uint64_t k = 0; k < pairs; ++k) {
        if (k + kPrefetchDistance < pairs && !walk.b.values.dictionary_encoded)
            __builtin_prefetch(walk.b.values.handles.data() + rows_b[k + kPrefetchDistance]);
        auto va = walk.a.value(rows_a[k]);
        auto vb = walk.b.value(rows_b[k]);
        const bool a_null = raw_null(va), b_null = raw_null(vb);
        if (!normalising) {
            if (a_null && b_null) continue;
            if (a_null || b_null) {
                walk.differs(k, a_null, b_null);
            } else if (va->size() != vb->size() || std::memcmp(va->data(), vb->data(), va->size()) != 0) {
                walk.differs(k, false, false);
            }
            continue;
        }
        // Equal bytes are equal under every rule.
        if ((a_null && b_null) || (!a_null && !b_null && *va == *vb)) continue;
        if (parquet_cells_differ(va, vb, rules)) walk.differs(k, is_null_like(va, rules), is_null_like(vb, rules));
    }
}

}  // namespace

Result<ColumnCompareResult> compare_one_column(const ColumnCompareContext& c, uint64_t job) {
    const uint64_t pairs = c.matched->pairs();
    ColumnCompareResult out;
    out.bitset = TRY(try_alloc_filled<uint64_t>((pairs + 63) / 64, 0, "one bit per pair in the column"));
    const std::string& name = (*c.compared)[job];
    auto a = TRY(read_named_column(c.file_a, *c.names_a, name, c.path_a));
    auto b = TRY(read_named_column(c.file_b, *c.names_b, name, c.path_b));
    if (a.rows() != c.rows_a || b.rows() != c.rows_b) return std::unexpected(rows_disagree_error());

    PairWalk walk{c, a, b, out};
    if (a.values.dictionary_encoded && b.values.dictionary_encoded && c.rules->tolerance == 0) {
        TRY(walk_dictionary_ids(walk));
    } else {
        walk_values(walk);
    }

    if (c.keep_rows) {
        TRY(try_reserve_more(out.b_samples, c.matched->added.ids.size(), "the added rows' samples"));
        for (uint32_t row : c.matched->added.ids)
            out.b_samples.push_back(normalize_parquet_value(b.value(row), *c.rules));
        TRY(try_reserve_more(out.a_samples, c.matched->removed.ids.size(), "the removed rows' samples"));
        for (uint32_t row : c.matched->removed.ids)
            out.a_samples.push_back(normalize_parquet_value(a.value(row), *c.rules));
    }
    return out;
}

Result<std::vector<ColumnCompareResult>> compare_columns_parallel(const ColumnCompareContext& c) {
    const uint64_t jobs = c.compared->size();
    std::vector<std::optional<Result<ColumnCompareResult>>> slots(jobs);
    std::atomic<uint64_t> next{0};
    // Once a job fails no further job is claimed: every unclaimed job comes after
    // it, so the first failing job in compared order has already been claimed.
    std::atomic<bool> failed{false};
    TRY(run_shares<int>(static_cast<size_t>(workers_for(jobs, c.threads)), "a comparison worker panicked",
                        [&](size_t) -> Result<int> {
                            while (!failed.load(std::memory_order_relaxed)) {
                                const uint64_t job = next.fetch_add(1);
                                if (job >= jobs) break;
                                auto result = compare_one_column(c, job);
                                if (!result) failed.store(true, std::memory_order_relaxed);
                                slots[job].emplace(std::move(result));
                            }
                            return 0;
                        }));
    std::vector<ColumnCompareResult> results;
    results.reserve(jobs);
    for (auto& slot : slots) {
        if (!slot) break;  // never claimed: only after a failure, which the walk meets first
        if (!*slot) return std::unexpected(std::move(slot->error()));
        results.push_back(std::move(**slot));
    }
    check_invariant(results.size() == jobs, "a compared column left unread");
    return results;
}

}  // namespace quorvex
