/*
 * Builds the plan for the turbo engine's row join and joins each row of A against B's key index.
 * build_compare_plan picks the byte proof once from the two sides' kinds and CSV layouts,
 * allocates the matched-row bits that all workers share, and sets up B's lookup prefetcher. A
 * worker passes each A row to one of the join_*_row entry points, each chosen by the plan's proof.
 * Byte proofs are tried first; otherwise A's cells are parsed, the key is looked up by its cells,
 * and compare_cells counts the differing columns into the worker's JoinTally. While tally.capture
 * is on, every listed row is copied into the tally's raw stores, and the read-back functions later
 * rebuild report texts from row numbers, taking a captured copy when one exists.
 */
#include "engine/turbo/row_join.h"

#include <cstring>
#include <new>

#include "base/alloc.h"
#include "base/value_rules.h"
#include "engine/turbo/key_index.h"
#include "engine/turbo/smallest_key_entries.h"
#include "input/csv_field.h"

namespace quorvex {

// ---------------------------------------------------------------------------
// Matched rows of B.

Result<MatchedRows> MatchedRows::allocate(uint64_t rows) {
    MatchedRows m;
    // Rounds up to whole 64-bit words: 130 rows need (130 + 63) / 64 = 3 words. Zero rows allocate
    // nothing and leave words_ null, and then no row passes the range check in mark or test.
    uint64_t words = (rows + 63) / 64;
    if (words > 0) {
        // The nothrow form turns a failed allocation into the labelled out-of-memory result, with
        // the byte count, instead of an exception.
        m.words_.reset(new (std::nothrow) std::atomic<uint64_t>[static_cast<size_t>(words)]);
        if (!m.words_) return std::unexpected(make_out_of_memory_error("one bit per row of B", words * 8));
        // Every word is stored as zero explicitly, so all bits start clear. Relaxed stores are
        // enough because no worker can see the words before the plan is returned.
        for (uint64_t i = 0; i < words; ++i) m.words_[i].store(0, std::memory_order_relaxed);
    }
    m.rows_ = rows;
    return m;
}

// The method is const because the bits are atomics reached through the pointer. It resets every
// word with relaxed stores, which gives no ordering against marks made by other threads.
void MatchedRows::clear() const {
    for (uint64_t i = 0; i < word_count(); ++i) words_[i].store(0, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// The plan.

Result<ComparePlan> build_compare_plan(const LoadedSide& side_a, const LoadedSide& side_b, const KeyIndex& index_b,
                                       const EngineSettings& settings, uint64_t compared_count, bool keep_all) {
    // The plan starts with RowProof::None. The CSV block below may raise it to SharedCsvLayout,
    // and the NDJSON and laid-out checks that follow overwrite it when they hold.
    ComparePlan plan;
    const auto* text_a = std::get_if<TextSide>(&side_a);
    const auto* text_b = std::get_if<TextSide>(&side_b);
    if (text_a && text_b) {
        const auto* map_a = std::get_if<CsvColumnMap>(&text_a->full);
        const auto* map_b = std::get_if<CsvColumnMap>(&text_b->full);
        // The shared-layout proof needs the same delimiter and slot lists that are equal position
        // by position, so the same byte range of a row names the same cells on both sides.
        if (map_a && map_b && map_a->delimiter == map_b->delimiter &&
            map_a->slot_lists.size() == map_b->slot_lists.size() && !map_a->slot_lists.empty() &&
            map_a->slot_lists == map_b->slot_lists) {
            // The slot list at last_needed_position is read only when that position is in range
            // and feeds a slot; its first slot becomes last_slot, which later locates the end of
            // the wanted prefix in parsed cells.
            uint64_t last = map_a->last_needed_position;
            if (last < map_a->slot_lists.size() && !map_a->slot_lists[last].empty()) {
                plan.proof = RowProof::SharedCsvLayout;
                plan.last_slot = map_a->slot_lists[last][0];
                plan.delimiter = map_a->delimiter;
                // The wanted fields are positions 0..last, so a last position of 4 gives a prefix
                // of 5 fields.
                plan.prefix_fields = last + 1;
                FieldGroups groups;
                // The walk groups runs of wanted positions. For example, with wanted positions 0,
                // 1 and 3 and last = 3: positions 0 and 1 give take {2}, position 2 gives skip
                // {1}, and position 3 opens a new group, which ends as take {2, 1} and skip {1,
                // 0}.
                groups.take_counts.push_back(0);
                groups.skip_counts.push_back(0);
                for (uint64_t pos = 0; pos <= last; ++pos) {
                    if (!map_a->slot_lists[pos].empty()) {
                        if (groups.skip_counts.back() != 0) {
                            groups.take_counts.push_back(0);
                            groups.skip_counts.push_back(0);
                        }
                        ++groups.take_counts.back();
                    } else {
                        ++groups.skip_counts.back();
                    }
                }
                // A single group means every position up to last is wanted, so the row prefix
                // alone is compared (prove_by_prefix) and field_groups stays absent.
                if (groups.take_counts.size() > 1) plan.field_groups = std::move(groups);
            }
        }
    }
    plan.side_a = &side_a;
    plan.side_b = &side_b;
    plan.index_b = &index_b;
    plan.settings = &settings;
    plan.key_count = settings.key.size();
    plan.compared_count = compared_count;
    plan.cell_count = plan.key_count + compared_count;
    plan.row_cap = settings.max_rows;
    plan.rows_wanted = settings.keep_rows || keep_all;
    // A cut by key order selects its rows after the join, from every entry.
    plan.keep_all = keep_all || cuts_by_key_order(settings);
    // When this is true, compare_compared_cells compares field bytes and skips the value rules
    // altogether.
    plan.raw_equality = settings.rules.raw_bytes();
    // NDJSON rows name their members: equal bytes prove equal cells only while
    // both sides name every column alike (no --map).
    if (text_a && text_b && text_a->slab.mode() == EscapeMode::Json && text_b->slab.mode() == EscapeMode::Json &&
        compared_count > 0 && settings.column_map.empty())
        plan.proof = RowProof::NdjsonRows;
    // Both widths must equal cell_count, so a laid-out row holds exactly the key cells followed by
    // the compared cells and its bytes can be matched whole against B's.
    if (const auto* laid_a = std::get_if<LaidOutSide>(&side_a), *laid_b = std::get_if<LaidOutSide>(&side_b);
        laid_a && laid_b && compared_count > 0 && laid_a->width == plan.cell_count && laid_b->width == plan.cell_count)
        plan.proof = RowProof::LaidOutRows;
    // B has one bit per entry of its key index's offsets. A failed allocation returns its error
    // from the plan builder through TRY.
    auto matched = TRY(MatchedRows::allocate(index_b.offsets.size()));
    plan.matched_b = std::move(matched);
    // The prefetcher is built last because it needs the final proof: only the SharedCsvLayout and
    // NdjsonRows proofs read B's bytes before its hash.
    plan.ahead_b = LookupPrefetcher(index_b, side_b, proofs_read_bytes_first(plan));
    return plan;
}

// Each per-column vector is sized to compared_count and zeroed, so compare_cells can index it by
// compared column j with no further checks.
JoinTally new_join_tally(uint64_t compared_count) {
    JoinTally t;
    t.column_changed.assign(static_cast<size_t>(compared_count), 0);
    t.column_blanked.assign(static_cast<size_t>(compared_count), 0);
    t.column_filled.assign(static_cast<size_t>(compared_count), 0);
    t.column_numbers.assign(static_cast<size_t>(compared_count), NumberTally{});
    return t;
}

// Both cell buffers start as null handles. spans holds one (offset, length) pair per field group
// and is filled by prove_by_field_groups.
PairScratch new_pair_scratch(uint64_t cell_count, uint64_t group_count) {
    PairScratch s;
    s.cells_a.assign(static_cast<size_t>(cell_count), kNullHandle);
    s.cells_b.assign(static_cast<size_t>(cell_count), kNullHandle);
    s.spans.assign(static_cast<size_t>(group_count), {0, 0});
    return s;
}

// ---------------------------------------------------------------------------
// Cell equality.

CellComparison compare_compared_cells(const InputSlab& slab_a, FieldHandle a, const InputSlab& slab_b, FieldHandle b,
                                      const EngineSettings& settings, uint64_t column, bool raw_equality) {
    // With the default result, differ is false and neither side counts as null.
    CellComparison out;
    bool empty_a = is_empty_field(a), empty_b = is_empty_field(b);
    // In raw mode an empty field is null, and a cell differs exactly when its raw bytes differ.
    if (raw_equality) {
        out.a_null = empty_a;
        out.b_null = empty_b;
        out.differ = !raw_fields_equal(slab_a, a, slab_b, b);
        return out;
    }
    // Equal bytes are equal values under every rule.
    if (!empty_a && !empty_b && field_handles_equal(slab_a, a, slab_b, b)) return out;
    std::optional<std::string> va, vb;
    // A field whose compare value comes back empty counts as null, so a_null or b_null can be set
    // for a non-empty field.
    if (!empty_a) va = field_handle_to_compare_value(slab_a, a, settings.rules);
    if (!empty_b) vb = field_handle_to_compare_value(slab_b, b, settings.rules);
    out.a_null = !va;
    out.b_null = !vb;
    std::optional<std::string_view> xa, xb;
    if (va) xa = *va;
    if (vb) xb = *vb;
    // The number rule is chosen by the compared-column index j, not by the cell index, which
    // includes the key cells.
    out.differ = !compared_cells_equal(xa, xb, settings.rules.number_rule(column));
    return out;
}

void add_changed_numbers(NumberTally& tally, const InputSlab& slab_a, FieldHandle a, const InputSlab& slab_b,
                         FieldHandle b, const ValueRules& rules, uint64_t column) {
    // The compare values are converted a second time here rather than reused from
    // compare_compared_cells. Only cells that were found to differ reach this function.
    std::optional<std::string> va, vb;
    if (!is_empty_field(a)) va = field_handle_to_compare_value(slab_a, a, rules);
    if (!is_empty_field(b)) vb = field_handle_to_compare_value(slab_b, b, rules);
    std::optional<std::string_view> xa, xb;
    if (va) xa = *va;
    if (vb) xb = *vb;
    tally.add_changed_cell(xa, xb, rules.number_rule(column));
}

// ---------------------------------------------------------------------------
// Reading rows back.

const InputSlab& get_row_field_handles(const LoadedSide& side, std::span<const uint64_t> offsets, uint64_t row,
                                       std::span<FieldHandle> out) {
    // Every handle is preset to null so that slots the layout does not fill read as null.
    check_invariant(row < offsets.size(), "a row number past the side's rows");
    for (auto& h : out) h = kNullHandle;
    if (const auto* text = std::get_if<TextSide>(&side)) {
        check_invariant(out.size() >= text->width, "a row buffer narrower than its side");
        // A text row runs from its own offset to text_row_end. That end is computed from the next
        // row's offset, or from the text length for the last row.
        uint64_t pos = offsets[static_cast<size_t>(row)];
        check_invariant(pos <= text->slab.size(), "a row offset past the side's text");
        parse_row_cells(text->full, text->slab.data(), text->slab.size(), pos,
                        text_row_end(offsets, row, text->slab.size()), out.data(), text->width);
        return text->slab;
    }
    const auto& cols = std::get<LaidOutSide>(side);
    check_invariant(row < cols.rows && out.size() >= cols.width, "a decoded row past its side");
    // For a laid-out side the offset is the row's position in the decoded bytes, and read_side_row
    // copies its cells from there.
    read_side_row(cols, offsets[static_cast<size_t>(row)], out.data());
    return cols.slab;
}

const InputSlab& get_row_field_handles(const LoadedSide& side, std::span<const uint64_t> offsets,
                                       const CapturedRows* captured, RowSide which, uint64_t row,
                                       std::span<FieldHandle> out) {
    // Captured rows are keyed by 32-bit row numbers, so a larger row number, a null set, or a row
    // that is not held all fall through to reading the input.
    if (captured != nullptr && row <= UINT32_MAX) {
        if (const InputSlab* slab = find_captured_row(*captured, side, which, static_cast<uint32_t>(row), out))
            return *slab;
    }
    return get_row_field_handles(side, offsets, row, out);
}

Status append_not_compared_texts(const LoadedSide& side, std::span<const uint64_t> offsets, uint64_t row,
                                 const EngineSettings& settings, TextRow& texts) {
    // A laid-out side keeps its not-compared columns in a separate side (extra). A missing or
    // zero-width extra side adds no texts.
    if (const auto* laid_out = std::get_if<LaidOutSide>(&side)) {
        const LaidOutSide* extra = laid_out->extra.get();
        if (extra == nullptr || extra->width == 0) return {};
        check_invariant(row < extra->rows, "a decoded row past its side's shown columns");
        std::vector<FieldHandle> handles(static_cast<size_t>(extra->width), kNullHandle);
        // The extra side's row start is found from its checkpoints rather than from the offsets.
        read_side_row(*extra, laid_out_row_start(extra->slab.data(), extra->checkpoints, extra->width, row),
                      handles.data());
        // The space is reserved before the loop, so running out of memory returns a labelled error
        // instead of failing partway through a push.
        TRY(try_reserve_more(texts, extra->width, "a report row"));
        for (FieldHandle h : handles)
            texts.push_back(TRY(field_handle_to_display_text(extra->slab, h, settings.rules, "a report cell")));
        return {};
    }
    const TextSide& text = std::get<TextSide>(side);
    if (text.extra_width == 0) return {};
    check_invariant(row < offsets.size(), "a row number past the side's rows");
    std::vector<FieldHandle> handles(static_cast<size_t>(text.extra_width), kNullHandle);
    const uint64_t pos = offsets[static_cast<size_t>(row)];
    check_invariant(pos <= text.slab.size(), "a row offset past the side's text");
    // A text side parses the same byte range of the row a second time with the extra layout, which
    // yields only the not-compared columns.
    parse_row_cells(text.extra, text.slab.data(), text.slab.size(), pos, text_row_end(offsets, row, text.slab.size()),
                    handles.data(), text.extra_width);
    TRY(try_reserve_more(texts, text.extra_width, "a report row"));
    for (FieldHandle h : handles)
        texts.push_back(TRY(field_handle_to_display_text(text.slab, h, settings.rules, "a report cell")));
    return {};
}

Result<TextRow> build_text_row_at(const LoadedSide& side, std::span<const uint64_t> offsets, uint64_t row,
                                  const EngineSettings& settings) {
    // This path always reads the input and never consults captured rows. The handles buffer covers
    // the side's full width.
    uint64_t width = side_width(side);
    std::vector<FieldHandle> handles(static_cast<size_t>(width), kNullHandle);
    const InputSlab& slab = get_row_field_handles(side, offsets, row, handles);
    TextRow texts;
    TRY(try_reserve_more(texts, width, "a report row"));
    for (FieldHandle h : handles) {
        auto text = TRY(field_handle_to_display_text(slab, h, settings.rules, "a report cell"));
        texts.push_back(std::move(text));
    }
    return texts;
}

// ---------------------------------------------------------------------------
// Raw-row capture of the one-pass join.

void copy_raw_row_range(const ComparePlan& plan, JoinTally& tally, uint32_t row, uint64_t start, uint64_t end) {
    // Captured copies are taken only for text sides, because laid-out rows have no single byte
    // range to copy.
    const auto* text = std::get_if<TextSide>(plan.side_a);
    if (text == nullptr) return;  // decoded cells are never captured
    check_invariant(start <= end && end <= text->slab.size(), "a captured row outside A's text");
    // capture_raw_row may switch tally.capture off when its store cannot grow. Later rows are then
    // read back from the input.
    capture_raw_row(tally.capture, tally.captured_a, row,
                    text->slab.bytes().substr(static_cast<size_t>(start), static_cast<size_t>(end - start)),
                    plan.row_cap);
}

// B's row bytes run from its offset to the next row's offset, which is the same range that
// get_row_field_handles parses.
void copy_raw_row(const ComparePlan& plan, JoinTally& tally, uint32_t b_row) {
    const auto* text = std::get_if<TextSide>(plan.side_b);
    if (text == nullptr) return;
    const auto& offsets = plan.index_b->offsets;
    check_invariant(b_row < offsets.size(), "a B row past B's offsets");
    const uint64_t start = offsets[b_row];
    const uint64_t end = text_row_end(offsets, b_row, text->slab.size());
    check_invariant(start <= end && end <= text->slab.size(), "a captured row outside B's text");
    capture_raw_row(tally.capture, tally.captured_b, b_row,
                    text->slab.bytes().substr(static_cast<size_t>(start), static_cast<size_t>(end - start)),
                    plan.row_cap);
}

void copy_raw_row_run(const ComparePlan& plan, JoinTally& tally, uint32_t b_row) {
    // last_captured_b is updated before any early return, so each call measures its gap from the
    // previous matched B row.
    const int64_t last = tally.last_captured_b;
    tally.last_captured_b = b_row;
    if (last < 0) return;
    const int64_t gap = static_cast<int64_t>(b_row) - last;
    // Only gaps of 2 to 8 copy rows. For example, with last = 10 and b_row = 13 the gap is 3 and
    // rows 11 and 12 are copied. Adjacent matches copy nothing, and wider gaps are skipped
    // entirely.
    if (gap < 2 || gap > 8) return;
    for (int64_t r = last + 1; r < static_cast<int64_t>(b_row); ++r) {
        // The run stops once capturing has been switched off or more than row_cap B rows have been
        // taken this way.
        if (!tally.capture || tally.captured_b_count > plan.row_cap) return;
        copy_raw_row(plan, tally, static_cast<uint32_t>(r));
        ++tally.captured_b_count;
    }
}

// ---------------------------------------------------------------------------
// The row join.

namespace {

// Candidate means B holds the key but its row was not shown identical, so its cells still have to
// be compared.
enum class Found { Absent, Candidate, Identical };
struct LookupAnswer {
    Found outcome = Found::Absent;
    uint32_t row = 0;
};

// Looks the key up in B's index. Without key cells a candidate is the first key
// whose hash is equal; with them B's whole row is parsed into cells_b on a match.
LookupAnswer lookup_in_b(const ComparePlan& plan, const InputSlab& slab_a, const FieldHandle* key_cells, uint64_t hash,
                         const LookupHint& hint, PairScratch& scratch) {
    LookupResult r = lookup_row_in_key_index(*plan.index_b, *plan.side_b, slab_a, key_cells, plan.key_count, hash,
                                             *plan.settings, hint, scratch.cells_b);
    switch (r.outcome) {
        case LookupOutcome::Absent:
            return {Found::Absent, 0};
        case LookupOutcome::FoundIdentical:
            return {Found::Identical, r.row};
        case LookupOutcome::Found:
            return {Found::Candidate, r.row};
    }
    // This fallback is reached only for an outcome outside the three listed, and it answers
    // Absent.
    return {};
}

// Appends under the cap rule: at most row_cap + 1 entries unless keep_all. A list
// that cannot grow is remembered as the tally's failure.
inline bool offer(const ComparePlan& plan, JoinTally& tally, std::vector<RowPair>& list, RowPair entry,
                  std::string_view label) {
    // When rows are not wanted, nothing is listed but callers still count. After a failure every
    // later offer is refused, so the first error is the one kept.
    if (!plan.rows_wanted || tally.failure) return false;
    // Without keep_all, a list grows until it holds row_cap + 1 entries and then stops taking
    // rows.
    if (!plan.keep_all && list.size() > plan.row_cap) return false;
    if (auto ok = try_push(list, entry, label); !ok) {
        tally.failure = ok.error();
        return false;
    }
    return true;
}

}  // namespace

void count_removed(const ComparePlan& plan, JoinTally& tally, const JoinRow& row) {
    // The removal is always counted. Copies are made only when the row was actually listed and
    // capturing is on.
    ++tally.removed;
    if (offer(plan, tally, tally.removed_rows, RowPair{row.row, kNoRow}, "the join's removed rows") && tally.capture)
        copy_raw_row_range(plan, tally, row.row, row.position, row.end);
}

namespace {

void compare_cells(const ComparePlan& plan, JoinTally& tally, PairScratch& scratch, const JoinRow& row,
                   uint32_t b_row) {
    const uint32_t a_row = row.row;
    const InputSlab& slab_a = side_slab(*plan.side_a);
    const InputSlab& slab_b = side_slab(*plan.side_b);
    // Compared cell j sits at index key_count + j in both buffers, after the key cells.
    check_invariant(scratch.cells_a.size() >= plan.cell_count && scratch.cells_b.size() >= plan.cell_count &&
                        tally.column_changed.size() >= plan.compared_count,
                    "a join row buffer shorter than its cells");
    bool any = false;
    for (uint64_t j = 0; j < plan.compared_count; ++j) {
        uint64_t c = plan.key_count + j;
        CellComparison cmp = compare_compared_cells(slab_a, scratch.cells_a[c], slab_b, scratch.cells_b[c],
                                                    *plan.settings, j, plan.raw_equality);
        if (!cmp.differ) continue;
        any = true;
        ++tally.column_changed[j];
        // b_null marks the cell as blanked (it has a value in A and is null in B); a_null marks it
        // as filled.
        if (cmp.b_null) ++tally.column_blanked[j];
        if (cmp.a_null) ++tally.column_filled[j];
        add_changed_numbers(tally.column_numbers[j], slab_a, scratch.cells_a[c], slab_b, scratch.cells_b[c],
                            plan.settings->rules, j);
    }
    // A pair counts as changed when at least one compared column differs. Both of its rows are
    // copied only if the pair was listed.
    if (!any) return;
    ++tally.changed;
    if (offer(plan, tally, tally.changed_pairs, RowPair{a_row, b_row}, "the join's changed pairs") && tally.capture) {
        copy_raw_row_range(plan, tally, a_row, row.position, row.end);
        copy_raw_row(plan, tally, b_row);
    }
}

// Whether B's row r holds A's group spans, with the unwanted fields between them.
bool spans_match_b_row(const ComparePlan& plan, const PairScratch& scratch, const char* text_a, uint32_t r) {
    // This replays A's layout on B's row: each group span taken from A must match B's bytes at the
    // same point, and between groups the same number of unwanted fields is skipped in B, whatever
    // their contents.
    const auto& tb = std::get<TextSide>(*plan.side_b);
    const char* text = tb.slab.data();
    uint64_t length = tb.slab.size();
    check_invariant(r < plan.index_b->offsets.size(), "a B row past B's offsets");
    uint64_t pos = plan.index_b->offsets[r];
    uint64_t end = text_row_end(plan.index_b->offsets, r, length);
    if (pos > end || end > length) return false;
    const FieldGroups& groups = *plan.field_groups;
    TerminatorCursor cursor(text, end, plan.delimiter, pos);
    size_t last = groups.take_counts.size() - 1;
    for (size_t g = 0; g <= last; ++g) {
        auto [offset, len] = scratch.spans[g];
        // Each length is checked against the bytes left in B's row before memcmp, so the
        // comparison never reads past the row's end.
        if (len > end - pos || std::memcmp(text + pos, text_a + offset, static_cast<size_t>(len)) != 0) return false;
        pos += len;
        if (g != last && groups.skip_counts[g] != 0) {
            SkipResult skipped =
                skip_csv_fields(cursor, text, length, pos, end, plan.delimiter, groups.skip_counts[g], false);
            if (!skipped.ok) return false;
            pos = skipped.offset;
        }
    }
    return true;
}

}  // namespace

namespace {

// What a byte proof concluded about one row of A.
enum class Proof {
    Settled,     // the row is counted: removed, or matched with the same bytes over every wanted field
    Failed,      // B's row for the key holds other bytes: compare the cells
    NotScanned,  // the row's fields did not scan as the plan expects: a prefix hint may still serve
};

// The wanted fields lie in groups between unwanted ones: A's groups must match
// B's row for the key byte for byte, with the unwanted fields skipped.
Proof prove_by_field_groups(const ComparePlan& plan, JoinTally& tally, PairScratch& scratch, const JoinRow& row,
                            const MatchedRows& matched_b) {
    // A's row is scanned into group spans before any lookup. A scan failure gives NotScanned, so
    // the caller falls back to parsing the row's cells.
    const InputSlab& slab_a = side_slab(*plan.side_a);
    const char* text = slab_a.data();
    const uint64_t length = slab_a.size();
    TerminatorCursor cursor(text, row.end, plan.delimiter, row.position);
    const FieldGroups& groups = *plan.field_groups;
    check_invariant(scratch.spans.size() >= groups.take_counts.size(), "a span buffer shorter than its groups");
    const size_t last = groups.take_counts.size() - 1;
    uint64_t p = row.position;
    for (size_t g = 0; g <= last; ++g) {
        SkipResult took =
            skip_csv_fields(cursor, text, length, p, row.end, plan.delimiter, groups.take_counts[g], g == last);
        if (!took.ok) return Proof::NotScanned;
        scratch.spans[g] = {p, took.offset - p};
        p = took.offset;
        if (groups.skip_counts[g] != 0) {
            SkipResult skipped =
                skip_csv_fields(cursor, text, length, p, row.end, plan.delimiter, groups.skip_counts[g], false);
            if (!skipped.ok) return Proof::NotScanned;
            p = skipped.offset;
        }
    }
    // The lookup runs without key cells, so a hit is only the first key with an equal hash. The
    // spans then prove it, or the caller compares cells. An absent hash means the key is absent,
    // and the row is settled as removed.
    LookupAnswer found = lookup_in_b(plan, slab_a, nullptr, row.hash, LookupHint{}, scratch);
    if (found.outcome == Found::Absent) {
        count_removed(plan, tally, row);
        return Proof::Settled;
    }
    if (spans_match_b_row(plan, scratch, text, found.row)) {
        scratch.misses = 0;
        count_matched(plan, tally, found.row, matched_b);
        return Proof::Settled;
    }
    bump_misses(scratch);
    return Proof::Failed;
}

// The wanted fields are the row's first fields: B's row for the key must begin
// with the same bytes.
Proof prove_by_prefix(const ComparePlan& plan, JoinTally& tally, PairScratch& scratch, const JoinRow& row,
                      const MatchedRows& matched_b) {
    const InputSlab& slab_a = side_slab(*plan.side_a);
    TerminatorCursor cursor(slab_a.data(), row.end, plan.delimiter, row.position);
    SkipResult took = skip_csv_fields(cursor, slab_a.data(), slab_a.size(), row.position, row.end, plan.delimiter,
                                      plan.prefix_fields, true);
    if (!took.ok) return Proof::NotScanned;
    // The hint ends one byte before the scan's end offset and covers the prefix_fields leading
    // fields of the row.
    const LookupHint hint = a_row_hint(plan, slab_a, LookupHintKind::Prefix, row.position, took.offset - 1);
    if (settle_by_hint(plan, tally, scratch, row, hint, matched_b)) return Proof::Settled;
    bump_misses(scratch);
    return Proof::Failed;
}

// A's row parsed (text) or copied (laid out) into the scratch's A cells.
void load_a_cells(const ComparePlan& plan, PairScratch& scratch, const JoinRow& row) {
    const InputSlab& slab_a = side_slab(*plan.side_a);
    if (const auto* text_side = std::get_if<TextSide>(plan.side_a)) {
        // The cells are reset to null first, because the scratch is reused from row to row and
        // parsing may leave slots unfilled.
        for (auto& h : scratch.cells_a) h = kNullHandle;
        check_invariant(row.position <= row.end && row.end <= slab_a.size(), "an A row outside A's text");
        parse_row_cells(text_side->full, slab_a.data(), slab_a.size(), row.position, row.end, scratch.cells_a.data(),
                        plan.cell_count);
    } else {
        const auto& cols = std::get<LaidOutSide>(*plan.side_a);
        // Laid-out A rows are copied cell for cell, so their width must equal the plan's cell
        // count.
        check_invariant(cols.width == plan.cell_count && scratch.cells_a.size() >= cols.width,
                        "a decoded A row wider than its buffer");
        read_side_row(cols, row.position, scratch.cells_a.data());
    }
}

// The hint that may prove a CSV row from bytes during the lookup by cells: the
// prefix up to the end of its last wanted field, when its cells show where that is.
LookupHint prefix_hint_from_cells(const ComparePlan& plan, const PairScratch& scratch, const JoinRow& row) {
    const InputSlab& slab_a = side_slab(*plan.side_a);
    FieldHandle last = scratch.cells_a[plan.last_slot];
    // A special handle gives no byte position. In that case no hint is built, and the lookup
    // relies on the cells alone.
    if (!is_special_handle(last)) {
        uint64_t field_end = handle_offset(last) + handle_length(last);
        // The hint is built only when the byte after the last wanted field is a delimiter, a
        // newline or the end of the text. Its end is then the field's terminator, the same end
        // that prove_by_prefix uses.
        if (field_end >= row.position && field_end <= slab_a.size() &&
            (field_end == slab_a.size() || slab_a.data()[field_end] == plan.delimiter ||
             slab_a.data()[field_end] == '\n'))
            return a_row_hint(plan, slab_a, LookupHintKind::Prefix, row.position, field_end);
    }
    return LookupHint{};
}

// The NDJSON row up to one byte past its furthest wanted value.
LookupHint whole_row_hint_from_cells(const ComparePlan& plan, const PairScratch& scratch, const JoinRow& row) {
    const InputSlab& slab_a = side_slab(*plan.side_a);
    uint64_t furthest = row.position;
    // The hint runs to the end of the furthest non-special cell plus one byte. For a row spanning
    // 100..140 whose furthest value ends at 130, the hint is [100, 131).
    for (uint64_t c = 0; c < plan.cell_count; ++c) {
        FieldHandle h = scratch.cells_a[c];
        if (is_special_handle(h)) continue;
        uint64_t e = handle_offset(h) + handle_length(h);
        if (e > furthest) furthest = e;
    }
    // The hint is built only when furthest < row.end, so the extra byte stays inside the row.
    if (furthest < row.end) return a_row_hint(plan, slab_a, LookupHintKind::WholeRow, row.position, furthest + 1);
    return LookupHint{};
}

// Two laid-out sides hold the same columns in the same order: a B row whose
// bytes are A's row's has the same cells, unless a cell names a place.
LookupHint laid_out_row_hint(const ComparePlan& plan, const JoinRow& row) {
    const InputSlab& slab_a = side_slab(*plan.side_a);
    const auto& cols = std::get<LaidOutSide>(*plan.side_a);
    // No hint is built when the end cannot be found without a cell that names a place, or when it
    // falls outside (row.position, slab size].
    if (const auto end = laid_out_row_end_without_references(slab_a.data(), row.position, cols.width);
        end && *end > row.position && *end <= slab_a.size())
        return a_row_hint(plan, slab_a, LookupHintKind::LaidOutRow, row.position, *end);
    return LookupHint{};
}

// The general path: A's key cells looked up in B's index, then the cells compared.
void join_by_cells(const ComparePlan& plan, JoinTally& tally, PairScratch& scratch, const JoinRow& row,
                   const LookupHint& hint, const MatchedRows& matched_b) {
    LookupAnswer found = lookup_in_b(plan, side_slab(*plan.side_a), scratch.cells_a.data(), row.hash, hint, scratch);
    if (found.outcome == Found::Absent) {
        count_removed(plan, tally, row);
        return;
    }
    // Misses are counted here only for whole-row and laid-out hints. CSV misses are counted by the
    // byte proofs before this call, and any other hint kind counts nothing.
    if (hint.kind == LookupHintKind::WholeRow || hint.kind == LookupHintKind::LaidOutRow) {
        if (found.outcome == Found::Identical)
            scratch.misses = 0;
        else
            bump_misses(scratch);
    }
    count_matched(plan, tally, found.row, matched_b);
    // An identical row needs no cell comparison. Otherwise the match was a Candidate, and the
    // lookup has parsed B's row into cells_b for compare_cells.
    if (found.outcome == Found::Identical) return;
    compare_cells(plan, tally, scratch, row, found.row);
}

}  // namespace

void join_csv_row(const ComparePlan& plan, JoinTally& tally, PairScratch& scratch, const JoinRow& row, bool trying,
                  const MatchedRows& matched_b) {
    LookupHint hint;
    if (trying) {
        // field_groups decides which CSV proof applies: groups with gaps between them, or a plain
        // prefix.
        const Proof proof = plan.field_groups ? prove_by_field_groups(plan, tally, scratch, row, matched_b)
                                              : prove_by_prefix(plan, tally, scratch, row, matched_b);
        if (proof == Proof::Settled) return;
        load_a_cells(plan, scratch, row);
        // After Failed, B's bytes are already known to differ, so the lookup runs with no hint.
        // Only a NotScanned row tries a prefix hint built from its parsed cells.
        if (proof == Proof::NotScanned) hint = prefix_hint_from_cells(plan, scratch, row);
    } else {
        load_a_cells(plan, scratch, row);
    }
    join_by_cells(plan, tally, scratch, row, hint, matched_b);
}

void join_ndjson_row(const ComparePlan& plan, JoinTally& tally, PairScratch& scratch, const JoinRow& row, bool trying,
                     const MatchedRows& matched_b) {
    load_a_cells(plan, scratch, row);
    // The whole-row hint is built only while proofs are due. Otherwise the key is looked up by its
    // cells alone.
    join_by_cells(plan, tally, scratch, row, trying ? whole_row_hint_from_cells(plan, scratch, row) : LookupHint{},
                  matched_b);
}

void join_laid_out_row(const ComparePlan& plan, JoinTally& tally, PairScratch& scratch, const JoinRow& row, bool trying,
                       const MatchedRows& matched_b) {
    load_a_cells(plan, scratch, row);
    join_by_cells(plan, tally, scratch, row, trying ? laid_out_row_hint(plan, row) : LookupHint{}, matched_b);
}

void join_row_by_cells(const ComparePlan& plan, JoinTally& tally, PairScratch& scratch, const JoinRow& row,
                       const MatchedRows& matched_b) {
    // This is the path for RowProof::None: A's cells are always parsed and looked up without a
    // hint, and no miss is ever counted.
    load_a_cells(plan, scratch, row);
    join_by_cells(plan, tally, scratch, row, LookupHint{}, matched_b);
}

}  // namespace quorvex
