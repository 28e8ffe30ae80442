#include "engine/pqdiff/result_assembly.h"

#include <algorithm>
#include <bit>

#include "base/alloc.h"
#include "diff/duplicate_section.h"
#include "diff/key_order.h"

namespace quorvex {

namespace {

struct ChangedRow {
    TextRow key;
    std::vector<ChangedCell> cells;
};

ReportRow text_cells(TextRow texts) {
    ReportRow row;
    row.reserve(texts.size());
    for (auto& text : texts) row.push_back(ReportCell::text(std::move(text)));
    return row;
}

// Sample rows of the listed added (B samples) or removed (A samples) rows, sorted in key order.
std::vector<ReportRow> build_sample_rows(const BoundedIdList& listed, const ParquetKeySide& side,
                                         const std::vector<ColumnCompareResult>& columns, bool added,
                                         const EngineSettings& settings) {
    const uint64_t k = side.columns.size();
    std::vector<TextRow> rows;
    rows.reserve(listed.ids.size());
    for (size_t i = 0; i < listed.ids.size(); ++i) {
        TextRow row = normalize_key_cells_of_row(side, listed.ids[i], settings.rules);
        for (const ColumnCompareResult& column : columns)
            row.push_back((added ? column.b_samples : column.a_samples)[i]);
        rows.push_back(std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [k](const TextRow& x, const TextRow& y) { return compare_key_texts(x, y, k) < 0; });
    std::vector<ReportRow> out;
    out.reserve(rows.size());
    for (TextRow& row : rows) out.push_back(text_cells(std::move(row)));
    return out;
}

Result<RowTable> build_parquet_duplicate_section(const ParquetKeySide& side, const ParquetKeyIndex& index,
                                                 const EngineSettings& settings) {
    std::vector<DuplicateKey> keys;
    for (uint64_t id = 0; id < index.keys(); ++id) {
        if (index.row_counts[id] < 2) continue;
        keys.push_back(
            DuplicateKey{normalize_key_cells_of_row(side, index.first_rows[id], settings.rules), index.row_counts[id]});
    }
    return build_duplicate_section(std::move(keys), settings.key, settings.max_rows);
}

}  // namespace

TextRow normalize_key_cells_of_row(const ParquetKeySide& side, uint64_t row, const ValueRules& rules) {
    TextRow cells;
    cells.reserve(side.columns.size());
    for (const MappedColumn& column : side.columns) cells.push_back(normalize_parquet_value(column.value(row), rules));
    return cells;
}

Result<ParquetAssembly> assemble_parquet_diff(ParquetAssemblyInput in) {
    const EngineSettings& settings = *in.settings;
    const MatchedKeys& matched = *in.matched;
    const uint64_t pairs = matched.pairs();
    const uint64_t k = in.side_a->columns.size();

    ParquetAssembly out;
    DiffRows& diff = out.diff;
    for (size_t c = 0; c < in.columns.size(); ++c) {
        const ColumnCompareResult& r = in.columns[c];
        diff.columns.push_back(ColumnStats{(*in.compared)[c], r.changed, r.blanked, r.filled});
    }

    const uint64_t words = (pairs + 63) / 64;
    auto changed_bits = TRY(try_alloc_filled<uint64_t>(words, 0, "one bit per pair"));
    for (ColumnCompareResult& r : in.columns) {
        for (uint64_t w = 0; w < words; ++w) changed_bits[w] |= r.bitset[w];
        std::vector<uint64_t>().swap(r.bitset);
    }
    uint64_t changed = 0;
    std::vector<uint64_t> listed;
    for (uint64_t w = 0; w < words; ++w) {
        uint64_t bits = changed_bits[w];
        changed += static_cast<uint64_t>(std::popcount(bits));
        while (bits != 0 && listed.size() <= settings.max_rows) {
            listed.push_back(w * 64 + static_cast<uint64_t>(std::countr_zero(bits)));
            bits &= bits - 1;
        }
    }
    if (!settings.keep_rows) listed.clear();

    std::vector<ChangedRow> changed_rows;
    changed_rows.reserve(listed.size());
    for (uint64_t pair : listed)
        changed_rows.push_back(
            ChangedRow{normalize_key_cells_of_row(*in.side_a, matched.a_rows[pair], settings.rules), {}});
    for (size_t c = 0; c < in.columns.size(); ++c) {
        for (PairChange& change : in.columns[c].changes) {
            auto at = std::lower_bound(listed.begin(), listed.end(), change.pair);
            if (at == listed.end() || *at != change.pair) continue;
            changed_rows[static_cast<size_t>(at - listed.begin())].cells.push_back(
                ChangedCell{std::move(change.a), std::move(change.b), static_cast<uint32_t>(c)});
        }
    }
    std::stable_sort(changed_rows.begin(), changed_rows.end(),
                     [k](const ChangedRow& x, const ChangedRow& y) { return compare_key_texts(x.key, y.key, k) < 0; });
    diff.changed.reserve(changed_rows.size());
    for (ChangedRow& row : changed_rows) {
        ReportRow report = text_cells(std::move(row.key));
        report.push_back(ReportCell::changes(std::move(row.cells)));
        diff.changed.push_back(std::move(report));
    }

    if (settings.keep_rows) {
        diff.added = build_sample_rows(matched.added, *in.side_b, in.columns, true, settings);
        diff.removed = build_sample_rows(matched.removed, *in.side_a, in.columns, false, settings);
        out.dup_a = TRY(build_parquet_duplicate_section(*in.side_a, *in.index_a, settings));
        out.dup_b = TRY(build_parquet_duplicate_section(*in.side_b, *in.index_b, settings));
    } else {
        out.dup_a = build_empty_duplicate_section(settings.key);
        out.dup_b = build_empty_duplicate_section(settings.key);
    }

    DiffCounts& n = diff.counts;
    n.a_rows = in.side_a->rows;
    n.b_rows = in.side_b->rows;
    n.a_keys = in.index_a->keys();
    n.b_keys = in.index_b->keys();
    n.matched = pairs;
    n.changed = changed;
    n.unchanged = pairs - changed;
    n.added = matched.added.total;
    n.removed = matched.removed.total;
    n.a_dup_keys = in.index_a->duplicated_keys;
    n.a_dup_rows = in.index_a->duplicated_rows;
    n.b_dup_keys = in.index_b->duplicated_keys;
    n.b_dup_rows = in.index_b->duplicated_rows;
    return out;
}

}  // namespace quorvex
