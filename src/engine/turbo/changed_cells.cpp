/*
 * Builds a changed row's report: key texts, then one cell for each compared column whose values
 * differ. diff_changed_row works from field handles that PairHandles reads from both inputs'
 * slabs. It compares each compared cell with compare_compared_cells and renders only the cells
 * that differ. diff_changed_text_row works on rows already decoded to text and compares the texts.
 * It loads handles only when a text holds the replacement-character marker.
 * build_changed_report_row turns ChangedRowParts into the report row: k key cells, then one
 * changes cell. Growth goes through labelled try_reserve_more and try_push calls, so a failed
 * allocation comes back as an error.
 */
#include "engine/turbo/changed_cells.h"

#include "base/alloc.h"
#include "base/value_rules.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelKey = "a changed row's key";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// A null cell stays null; for text, the reserve comes first so a failed allocation is a labelled
// error.
Result<std::optional<std::string>> copy_text(const std::optional<std::string>& text, std::string_view label) {
    if (!text) return std::optional<std::string>();
    std::string copy;
    TRY(try_reserve_more(copy, text->size(), label));
    copy.assign(*text);
    return std::optional<std::string>(std::move(copy));
}

// Null maps to no view, so a null cell is kept apart from an empty one.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

// The handles of both rows of a pair, read once and kept for the pair.
struct PairHandles {
    std::vector<FieldHandle> a;
    std::vector<FieldHandle> b;
    const InputSlab* slab_a = nullptr;
    const InputSlab* slab_b = nullptr;

    // Both vectors start at each side's width, filled with null handles; the slab pointers
    // returned are the ones the handles point into.
    void load(const PairSource& source, RowPair pair) {
        a.assign(static_cast<size_t>(side_width(*source.side_a)), kNullHandle);
        b.assign(static_cast<size_t>(side_width(*source.side_b)), kNullHandle);
        slab_a = &get_row_field_handles(*source.side_a, source.offsets_a, source.captured, RowSide::A, pair.a, a);
        slab_b = &get_row_field_handles(*source.side_b, source.offsets_b, source.captured, RowSide::B, pair.b, b);
        uint64_t cells = source.key_count + source.compared_count;
        check_invariant(a.size() >= cells && b.size() >= cells, "a changed row shorter than its cells");
    }
};

}  // namespace

Result<ChangedRowParts> diff_changed_row(const PairSource& source, RowPair pair) {
    const EngineSettings& settings = *source.settings;
    const uint64_t k = source.key_count, n = source.compared_count;
    PairHandles rows;
    rows.load(source, pair);

    ChangedRowParts parts;
    // The key texts come from side A only.
    TRY(try_reserve_more(parts.key, k, kLabelKey));
    for (uint64_t i = 0; i < k; ++i) {
        auto text = TRY(field_handle_to_display_text(*rows.slab_a, rows.a[i], settings.rules, kLabelKey));
        parts.key.push_back(std::move(text));
    }
    const bool raw = settings.rules.raw_bytes();
    for (uint64_t j = 0; j < n; ++j) {
        // Compared cell j sits after the k key cells, at k + j.
        FieldHandle ha = rows.a[k + j], hb = rows.b[k + j];
        if (!compare_compared_cells(*rows.slab_a, ha, *rows.slab_b, hb, settings, j, raw).differ) continue;
        auto ta = TRY(field_handle_to_display_text(*rows.slab_a, ha, settings.rules, kLabelChangedCell));
        auto tb = TRY(field_handle_to_display_text(*rows.slab_b, hb, settings.rules, kLabelChangedCell));
        // The column is kept as its index among the compared columns.
        ChangedCell cell{std::move(ta), std::move(tb), static_cast<uint32_t>(j)};
        TRY(try_push(parts.cells, std::move(cell), kLabelChangedCell));
    }
    return parts;
}

Result<ReportRow> diff_changed_text_row(const TextPairRows& rows, uint64_t i) {
    const PairSource& source = rows.source;
    const EngineSettings& settings = *source.settings;
    const uint64_t k = source.key_count, n = source.compared_count;
    check_invariant(i < rows.a_rows->size() && i < rows.b_rows->size(), "a changed-row index past its rows");
    const TextRow& ra = (*rows.a_rows)[i];
    const TextRow& rb = (*rows.b_rows)[i];
    check_invariant(ra.size() >= k + n && rb.size() >= k + n, "a changed row shorter than its cells");
    const bool raw = settings.rules.raw_bytes();

    std::vector<ChangedCell> cells;
    // Loaded at most once per row, and only when a cell needs the byte comparison.
    std::optional<PairHandles> handles;
    for (uint64_t j = 0; j < n; ++j) {
        const auto& ca = ra[k + j];
        const auto& cb = rb[k + j];
        bool differ = !compared_cells_equal(view_of(ca), view_of(cb), settings.rules.number_rule(j));
        // The byte check runs only for texts that compared equal and contain the marker.
        if (!differ && ca && ca->find(kReplacementCharacter) != std::string::npos) {
            // Equal texts, but a repaired byte sequence may hide a difference of the bytes.
            check_invariant(rows.pairs != nullptr && i < rows.pairs->size(), "a changed row without its pair");
            if (!handles) {
                handles.emplace();
                handles->load(source, (*rows.pairs)[i]);
            }
            differ = compare_compared_cells(*handles->slab_a, handles->a[k + j], *handles->slab_b, handles->b[k + j],
                                            settings, j, raw)
                         .differ;
        }
        if (!differ) continue;
        auto ta = TRY(copy_text(ca, kLabelChangedCell));
        auto tb = TRY(copy_text(cb, kLabelChangedCell));
        ChangedCell cell{std::move(ta), std::move(tb), static_cast<uint32_t>(j)};
        TRY(try_push(cells, std::move(cell), kLabelChangedCell));
    }

    ReportRow row;
    // k key cells plus the one changes cell.
    TRY(try_reserve_more(row, k + 1, kLabelKey));
    for (uint64_t c = 0; c < k; ++c) {
        // The key comes from row A, copied with its nulls kept.
        row.push_back(ReportCell::text(TRY(copy_text(ra[c], kLabelKey))));
    }
    row.push_back(ReportCell::changes(std::move(cells)));
    return row;
}

Result<ReportRow> build_changed_report_row(ChangedRowParts parts) {
    ReportRow row;
    // Same layout as diff_changed_text_row: the key cells, then the changes.
    TRY(try_reserve_more(row, parts.key.size() + 1, kLabelKey));
    for (auto& text : parts.key) row.push_back(ReportCell::text(std::move(text)));
    row.push_back(ReportCell::changes(std::move(parts.cells)));
    return row;
}

}  // namespace quorvex
