#include "engine/pqdiff/result_assembly.h"

#include <algorithm>
#include <bit>

#include "base/alloc.h"
#include "base/unicode.h"
#include "diff/duplicate_section.h"
#include "diff/key_order.h"
#include "engine/pqdiff/export_rows.h"
#include "engine/pqdiff/key_cells.h"
#include "engine/pqdiff/parquet_values.h"

namespace quorvex {

namespace {

struct ChangedRow {
    TextRow key;
    std::vector<ChangedCell> cells;
    const TextRow* key_bytes = nullptr;  // when the key's texts were repaired
    uint64_t pair = 0;
};

// The key cells of the rows shown, fetched once per side: the texts they show
// and, for the keys whose texts were repaired, their bytes.
struct FetchedKeys {
    std::vector<uint32_t> rows;
    std::vector<TextRow> cells;
    RepairedKeyBytes bytes;  // by index in `rows`
    const TextRow& of(uint32_t row) const { return key_cells_of(rows, cells, row); }
    const TextRow* bytes_of(uint32_t row) const {
        if (bytes.empty()) return nullptr;
        const auto at = bytes.find(static_cast<uint64_t>(&of(row) - cells.data()));
        return at == bytes.end() ? nullptr : &at->second;
    }
};

// The whole rows of chosen rows of one side, as reports show them (invalid UTF-8 repaired).
struct FetchedRows {
    std::vector<uint32_t> rows;
    std::vector<TextRow> cells;
    const TextRow& of(uint32_t row) const { return key_cells_of(rows, cells, row); }
};

Result<FetchedRows> fetch_whole_rows(const ParquetAssemblyInput& in, bool side_b, std::vector<uint32_t> rows) {
    FetchedRows out;
    out.cells = TRY(read_whole_rows(in, side_b, rows));
    for (TextRow& cells : out.cells)
        for (auto& cell : cells)
            if (cell) repair_utf8_in_place(*cell);
    out.rows = std::move(rows);
    return out;
}

// Sample rows of the listed added (B samples) or removed (A samples) rows, then
// their not-compared cells (from `whole`, past the k + n first cells), sorted in key order.
Result<std::vector<ReportRow>> build_sample_rows(const BoundedIdList& listed, const FetchedKeys& keys, uint64_t k,
                                                 const std::vector<ColumnCompareResult>& columns, bool added,
                                                 const FetchedRows& whole) {
    std::vector<TextRow> rows;
    RepairedKeyBytes bytes;
    rows.reserve(listed.ids.size());
    for (size_t i = 0; i < listed.ids.size(); ++i) {
        TextRow row = keys.of(listed.ids[i]);
        for (const ColumnCompareResult& column : columns)
            row.push_back((added ? column.b_samples : column.a_samples)[i]);
        const TextRow& cells = whole.of(listed.ids[i]);
        for (size_t c = k + columns.size(); c < cells.size(); ++c) row.push_back(cells[c]);
        if (const TextRow* key_bytes = keys.bytes_of(listed.ids[i])) bytes.insert_or_assign(i, *key_bytes);
        rows.push_back(std::move(row));
    }
    std::vector<ReportRow> out;
    out.reserve(rows.size());
    for (uint64_t i : TRY(key_sorted_order(rows, k, bytes))) out.push_back(text_cells(std::move(rows[i])));
    return out;
}

Result<RowTable> build_parquet_duplicate_section(const FetchedKeys& fetched, const ParquetKeyIndex& index,
                                                 const EngineSettings& settings) {
    std::vector<DuplicateKey> keys;
    for (uint64_t id = 0; id < index.keys(); ++id) {
        if (index.row_counts[id] < 2) continue;
        const TextRow* bytes = fetched.bytes_of(index.first_rows[id]);
        keys.push_back(DuplicateKey{fetched.of(index.first_rows[id]), index.row_counts[id],
                                    bytes != nullptr ? std::optional<TextRow>(*bytes) : std::nullopt});
    }
    return build_duplicate_section(std::move(keys), settings.key, settings.max_rows);
}

// Fetches the key cells of `rows` (made sorted and unique) of one side; the cells
// that are not UTF-8 are shown repaired, their key's bytes kept aside.
Result<FetchedKeys> fetch_keys(const ParquetAssemblyInput& in, bool side_b, std::vector<uint32_t> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    FetchedKeys out;
    if (in.key_cells) {
        out.cells = TRY(in.key_cells(side_b, rows));
    } else {
        const ParquetKeySide& side = side_b ? *in.side_b : *in.side_a;
        out.cells.reserve(rows.size());
        for (uint32_t row : rows) out.cells.push_back(key_bytes_of_row(side, row, in.settings->rules));
    }
    for (uint64_t i = 0; i < out.cells.size(); ++i) {
        TextRow& cells = out.cells[i];
        const bool valid = std::all_of(cells.begin(), cells.end(), [](const std::optional<std::string>& cell) {
            return !cell || is_valid_utf8(*cell);
        });
        if (valid) continue;
        out.bytes.insert_or_assign(i, cells);
        for (auto& cell : cells)
            if (cell) repair_utf8_in_place(*cell);
    }
    out.rows = std::move(rows);
    return out;
}

// The report's changed, added and removed sections from the listed pairs and
// rows: the changed cells the column comparison kept, the samples it took, and
// the whole rows of the rows shown.
Status build_report_sections(const ParquetAssemblyInput& in, const std::vector<uint64_t>& listed,
                             const FetchedKeys& keys_a, const FetchedKeys& keys_b, DiffRows& diff) {
    const EngineSettings& settings = *in.settings;
    const MatchedKeys& matched = *in.matched;
    const uint64_t k = settings.key.size();
    std::vector<ChangedRow> changed_rows;
    changed_rows.reserve(listed.size());
    for (uint64_t pair : listed)
        changed_rows.push_back(
            ChangedRow{keys_a.of(matched.a_rows[pair]), {}, keys_a.bytes_of(matched.a_rows[pair]), pair});
    for (size_t c = 0; c < in.columns.size(); ++c) {
        for (const PairChange& change : in.columns[c].changes) {
            auto at = std::lower_bound(listed.begin(), listed.end(), change.pair);
            if (at == listed.end() || *at != change.pair) continue;
            changed_rows[static_cast<size_t>(at - listed.begin())].cells.push_back(
                ChangedCell{change.a, change.b, static_cast<uint32_t>(c)});
        }
    }
    std::stable_sort(changed_rows.begin(), changed_rows.end(), [k](const ChangedRow& x, const ChangedRow& y) {
        return compare_shown_keys(ShownKey{x.key, x.key_bytes}, ShownKey{y.key, y.key_bytes}, k) < 0;
    });
    // The whole rows of the changed pairs and of the listed added and removed rows.
    FetchedRows whole_a, whole_b;
    if (settings.keep_rows) {
        std::vector<uint32_t> rows_a(matched.removed.ids.begin(), matched.removed.ids.end());
        std::vector<uint32_t> rows_b(matched.added.ids.begin(), matched.added.ids.end());
        for (uint64_t pair : listed) {
            rows_a.push_back(matched.a_rows[pair]);
            rows_b.push_back(matched.b_rows[pair]);
        }
        whole_a = TRY(fetch_whole_rows(in, false, std::move(rows_a)));
        whole_b = TRY(fetch_whole_rows(in, true, std::move(rows_b)));
    }
    diff.changed.reserve(changed_rows.size());
    diff.changed_a.reserve(changed_rows.size());
    diff.changed_b.reserve(changed_rows.size());
    for (ChangedRow& row : changed_rows) {
        TextRow whole = whole_a.of(matched.a_rows[row.pair]);
        // The key as the section shows it (its repaired texts), then the rest.
        for (size_t c = 0; c < k && c < whole.size(); ++c) whole[c] = row.key[c];
        diff.changed_a.push_back(std::move(whole));
        diff.changed_b.push_back(whole_b.of(matched.b_rows[row.pair]));
        ReportRow report = text_cells(std::move(row.key));
        report.push_back(ReportCell::changes(std::move(row.cells)));
        diff.changed.push_back(std::move(report));
    }
    if (settings.keep_rows) {
        diff.added = TRY(build_sample_rows(matched.added, keys_b, k, in.columns, true, whole_b));
        diff.removed = TRY(build_sample_rows(matched.removed, keys_a, k, in.columns, false, whole_a));
    }
    return {};
}

}  // namespace

Result<std::vector<TextRow>> read_whole_rows(const ParquetAssemblyInput& in, bool side_b, std::vector<uint32_t>& rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.empty()) return std::vector<TextRow>();
    check_invariant(static_cast<bool>(in.whole_rows), "kept rows without a way to read them");
    auto cells = TRY(in.whole_rows(side_b, rows));
    check_invariant(cells.size() == rows.size(), "whole rows read without one row per row asked");
    return cells;
}

ReportRow text_cells(TextRow texts) {
    ReportRow row;
    row.reserve(texts.size());
    for (auto& text : texts) row.push_back(ReportCell::text(std::move(text)));
    return row;
}

TextRow key_bytes_of_row(const ParquetKeySide& side, uint64_t row, const ValueRules& rules) {
    TextRow cells;
    cells.reserve(side.columns.size());
    for (const MappedColumn& column : side.columns) cells.push_back(column.normalized_text(row, rules));
    return cells;
}

Result<ParquetAssembly> assemble_parquet_diff(ParquetAssemblyInput in) {
    const EngineSettings& settings = *in.settings;
    const MatchedKeys& matched = *in.matched;
    const uint64_t pairs = matched.pairs();

    ParquetAssembly out;
    DiffRows& diff = out.diff;
    for (size_t c = 0; c < in.columns.size(); ++c) {
        const ColumnCompareResult& r = in.columns[c];
        diff.columns.push_back(ColumnStats{(*in.compared)[c], r.changed, r.blanked, r.filled, r.numbers});
    }

    // The export names each changed row's columns: it keeps every column's bits.
    const uint64_t words = (pairs + 63) / 64;
    auto changed_bits = TRY(try_alloc_filled<uint64_t>(words, 0, "one bit per pair"));
    for (ColumnCompareResult& r : in.columns) {
        for (uint64_t w = 0; w < words; ++w) changed_bits[w] |= r.bitset[w];
        if (!settings.exporting) std::vector<uint64_t>().swap(r.bitset);
    }
    // The changed pairs listed: the first max_rows + 1, or every one for the export.
    const uint64_t list_limit = settings.exporting ? UINT64_MAX : settings.max_rows;
    uint64_t changed = 0;
    std::vector<uint64_t> listed;
    for (uint64_t w = 0; w < words; ++w) {
        uint64_t bits = changed_bits[w];
        changed += static_cast<uint64_t>(std::popcount(bits));
        while (bits != 0 && listed.size() <= list_limit) {
            TRY(try_push(listed, w * 64 + static_cast<uint64_t>(std::countr_zero(bits)), "the changed pairs"));
            bits &= bits - 1;
        }
    }
    if (!settings.keep_rows) listed.clear();
    std::vector<uint64_t>().swap(changed_bits);

    // The rows whose key cells are shown: the changed pairs' A rows, the listed
    // added and removed rows, and the first rows of duplicated keys (only those
    // when exporting: the export's rows bring their keys).
    FetchedKeys keys_a, keys_b;
    if (settings.keep_rows) {
        std::vector<uint32_t> rows_a, rows_b;
        if (!settings.exporting) {
            for (uint64_t pair : listed) rows_a.push_back(matched.a_rows[pair]);
            rows_a.insert(rows_a.end(), matched.removed.ids.begin(), matched.removed.ids.end());
            rows_b.insert(rows_b.end(), matched.added.ids.begin(), matched.added.ids.end());
        }
        for (auto [index, rows] : {std::pair{in.index_a, &rows_a}, std::pair{in.index_b, &rows_b}}) {
            for (uint64_t id = 0; id < index->keys(); ++id)
                if (index->row_counts[id] >= 2) rows->push_back(index->first_rows[id]);
        }
        keys_a = TRY(fetch_keys(in, false, std::move(rows_a)));
        keys_b = TRY(fetch_keys(in, true, std::move(rows_b)));
    }

    if (settings.exporting) {
        TRY(build_export_sections(in, listed, diff));
    } else {
        TRY(build_report_sections(in, listed, keys_a, keys_b, diff));
    }
    diff.not_compared = std::move(in.not_compared);

    if (settings.keep_rows) {
        out.dup_a = TRY(build_parquet_duplicate_section(keys_a, *in.index_a, settings));
        out.dup_b = TRY(build_parquet_duplicate_section(keys_b, *in.index_b, settings));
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
