#include "engine/pqdiff/export_rows.h"

#include <algorithm>

#include "base/alloc.h"
#include "base/unicode.h"
#include "diff/key_order.h"
#include "engine/pqdiff/key_cells.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelExportRows = "the export rows";

// The whole rows of one side's exported rows, read once: their texts as shown
// (bytes that are not UTF-8 repaired) and, for a key whose texts were repaired,
// the bytes the keys compare by. Each row is taken out once.
class ExportedSide {
public:
    static Result<ExportedSide> fetch(const ParquetAssemblyInput& in, bool side_b, std::vector<uint32_t> rows) {
        ExportedSide out;
        out.cells_ = TRY(read_whole_rows(in, side_b, rows));
        const uint64_t k = in.settings->key.size();
        for (uint64_t i = 0; i < out.cells_.size(); ++i) {
            TextRow& cells = out.cells_[i];
            check_invariant(cells.size() >= k, "an export row without its key cells");
            const bool key_valid = std::all_of(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(k),
                                               [](const auto& cell) { return !cell || is_valid_utf8(*cell); });
            if (!key_valid)
                out.key_bytes_.insert_or_assign(i,
                                                TextRow(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(k)));
            for (auto& cell : cells)
                if (cell) repair_utf8_in_place(*cell);
        }
        out.rows_ = std::move(rows);
        out.taken_.assign(out.rows_.size(), false);
        return out;
    }

    // Moves the texts of `rows` (in their order) to the end of `texts`, and the
    // bytes of their repaired keys into `bytes` under their index in `texts`.
    Status take(std::span<const uint32_t> rows, std::vector<TextRow>& texts, RepairedKeyBytes& bytes) {
        TRY(try_reserve_more(texts, rows.size(), kLabelExportRows));
        for (uint32_t row : rows) {
            auto at = std::lower_bound(rows_.begin(), rows_.end(), row);
            check_invariant(at != rows_.end() && *at == row, "an export row not read");
            const auto i = static_cast<uint64_t>(at - rows_.begin());
            check_invariant(!taken_[i], "an export row taken twice");
            taken_[i] = true;
            if (auto repaired = key_bytes_.find(i); repaired != key_bytes_.end())
                bytes.insert_or_assign(texts.size(), std::move(repaired->second));
            texts.push_back(std::move(cells_[i]));
        }
        return {};
    }

private:
    std::vector<uint32_t> rows_;
    std::vector<TextRow> cells_;
    RepairedKeyBytes key_bytes_;  // by index in rows_
    std::vector<bool> taken_;
};

// The rows of `ids` of one side in key order (rows of one key keep their order),
// and that order: the index in `ids` of each row.
struct RowsInKeyOrder {
    std::vector<TextRow> rows;
    std::vector<uint64_t> order;
};

Result<RowsInKeyOrder> take_in_key_order(ExportedSide& side, std::span<const uint32_t> ids, uint64_t k) {
    std::vector<TextRow> listed;
    RepairedKeyBytes bytes;
    TRY(side.take(ids, listed, bytes));
    RowsInKeyOrder out;
    out.order = TRY(key_sorted_order(listed, k, bytes));
    TRY(try_reserve_more(out.rows, listed.size(), kLabelExportRows));
    for (uint64_t i : out.order) out.rows.push_back(std::move(listed[i]));
    return out;
}

Result<std::vector<ReportRow>> text_report_rows(std::vector<TextRow> rows) {
    std::vector<ReportRow> out;
    TRY(try_reserve_more(out, rows.size(), kLabelExportRows));
    for (TextRow& row : rows) out.push_back(text_cells(std::move(row)));
    return out;
}

bool bit_set(const std::vector<uint64_t>& bits, uint64_t at) { return (bits[at / 64] >> (at % 64)) & 1; }

// A changed pair's row of the changed section: its key texts, then a changes cell
// naming each column that changed in it, with A's and B's texts when `with_texts`.
Result<ReportRow> changed_report_row(const ParquetAssemblyInput& in, uint64_t pair, const TextRow& a, const TextRow& b,
                                     bool with_texts) {
    const uint64_t k = in.settings->key.size();
    ReportRow row = TRY(build_text_report_row(std::span(a).first(k)));
    std::vector<ChangedCell> cells;
    for (size_t c = 0; c < in.columns.size(); ++c) {
        if (!bit_set(in.columns[c].bitset, pair)) continue;
        check_invariant(k + c < a.size() && k + c < b.size(), "a changed row's texts without its compared cells");
        ChangedCell cell;
        cell.column = static_cast<uint32_t>(c);
        if (with_texts) {
            cell.a = a[k + c];
            cell.b = b[k + c];
        }
        TRY(try_push(cells, std::move(cell), kLabelExportRows));
    }
    TRY(try_reserve_more(row, 1, kLabelExportRows));
    row.push_back(ReportCell::changes(std::move(cells)));
    return row;
}

}  // namespace

Status build_export_sections(const ParquetAssemblyInput& in, const std::vector<uint64_t>& changed_pairs,
                             DiffRows& diff) {
    const MatchedKeys& matched = *in.matched;
    const uint64_t k = in.settings->key.size();
    std::vector<uint32_t> pair_rows_a, pair_rows_b;
    TRY(try_reserve_more(pair_rows_a, changed_pairs.size(), kLabelExportRows));
    TRY(try_reserve_more(pair_rows_b, changed_pairs.size(), kLabelExportRows));
    for (uint64_t pair : changed_pairs) {
        pair_rows_a.push_back(matched.a_rows[pair]);
        pair_rows_b.push_back(matched.b_rows[pair]);
    }
    // A's rows: the removed and the changed ones; B's: the added and the changed ones.
    std::vector<uint32_t> rows_a = pair_rows_a, rows_b = pair_rows_b;
    rows_a.insert(rows_a.end(), matched.removed.ids.begin(), matched.removed.ids.end());
    rows_b.insert(rows_b.end(), matched.added.ids.begin(), matched.added.ids.end());
    ExportedSide side_a = TRY(ExportedSide::fetch(in, false, std::move(rows_a)));
    ExportedSide side_b = TRY(ExportedSide::fetch(in, true, std::move(rows_b)));

    // Changed pairs in the key order of A's rows, B's rows in the same order.
    RowsInKeyOrder changed = TRY(take_in_key_order(side_a, pair_rows_a, k));
    std::vector<uint32_t> sorted_rows_b;
    TRY(try_reserve_more(sorted_rows_b, changed.order.size(), kLabelExportRows));
    for (uint64_t i : changed.order) sorted_rows_b.push_back(pair_rows_b[i]);
    std::vector<TextRow> changed_b;
    RepairedKeyBytes unused;
    TRY(side_b.take(sorted_rows_b, changed_b, unused));
    TRY(try_reserve_more(diff.changed, changed.rows.size(), kLabelExportRows));
    for (uint64_t i = 0; i < changed.rows.size(); ++i) {
        // Only the rows the report keeps show their cells' texts.
        const bool kept = i < in.settings->max_rows;
        diff.changed.push_back(
            TRY(changed_report_row(in, changed_pairs[changed.order[i]], changed.rows[i], changed_b[i], kept)));
    }
    diff.changed_a = std::move(changed.rows);
    diff.changed_b = std::move(changed_b);

    diff.added = TRY(text_report_rows(TRY(take_in_key_order(side_b, matched.added.ids, k)).rows));
    diff.removed = TRY(text_report_rows(TRY(take_in_key_order(side_a, matched.removed.ids, k)).rows));
    return {};
}

}  // namespace quorvex
