#include "engine/sortmerge/sortmerge_engine.h"

#include <memory>
#include <new>

#include "base/failed_allocation.h"
#include "diff/column_plan.h"
#include "engine/sortmerge/duplicate_collector.h"
#include "engine/sortmerge/merge_join.h"
#include "engine/sortmerge/run_merger.h"
#include "engine/sortmerge/scratch_folder.h"
#include "engine/sortmerge/spill_runs.h"

namespace quorvex {

namespace {

Result<EngineResult> compare_through_runs(const SortmergeSide& side_a, const SortmergeSide& side_b,
                                          const EngineSettings& given) {
    // Both headers, then the column plan from them.
    const auto header_a = TRY(sortmerge_side_header(side_a, given));
    const auto header_b = TRY(sortmerge_side_header(side_b, given));
    const ColumnPlan plan = TRY(resolve_column_plan(header_a, header_b, given));
    const EngineSettings settings = settings_for_plan(given, plan);
    const uint64_t k = settings.key.size();
    NotComparedList not_compared =
        list_not_compared_columns(header_a, header_b, settings.key, plan.compared, settings.column_map);

    // The scratch folder: the guard removes it on every way out.
    SpillDirGuard scratch = TRY(create_spill_dir(settings.scratch_parent));
    DiffRows diff;
    RowTable dup_a, dup_b;
    {
        // A is spilled to sorted runs whole, then B.
        SpillRunSet spilled_a = TRY(spill_side_to_runs(scratch, "a", side_a, header_a, settings.key, plan.compared,
                                                       side_not_compared_names(not_compared, true), settings));
        SpillRunSet spilled_b = TRY(spill_side_to_runs(scratch, "b", side_b, header_b, plan.key_b, plan.compared_b,
                                                       side_not_compared_names(not_compared, false), settings));
        const uint64_t rows_a = spilled_a.rows_read, rows_b = spilled_b.rows_read;
        const InputReadNotes notes_a = spilled_a.notes, notes_b = spilled_b.notes;

        // Both sides' merged sources; their merges are open together, so each gets half the files.
        const uint64_t fan_in = merge_fan_in();
        std::unique_ptr<RunSource> source_a = TRY(open_run_source(std::move(spilled_a), fan_in));
        std::unique_ptr<RunSource> source_b = TRY(open_run_source(std::move(spilled_b), fan_in));

        // The merge join, which hands each side's repeated keys to its duplicate collector.
        DuplicateCollector collector_a =
            new_duplicate_collector(settings.key, k, settings.max_rows, settings.keep_rows);
        DuplicateCollector collector_b =
            new_duplicate_collector(settings.key, k, settings.max_rows, settings.keep_rows);
        diff = TRY(merge_sorted_sides(*source_a, *source_b, settings, plan.compared, rows_a, rows_b, collector_a,
                                      collector_b));
        diff.notes_a = notes_a;
        diff.notes_b = notes_b;
        diff.not_compared = std::move(not_compared);

        // The duplicate-key sections from the collectors.
        dup_a = TRY(build_sortmerge_duplicate_section(std::move(collector_a)));
        dup_b = TRY(build_sortmerge_duplicate_section(std::move(collector_b)));
    }

    // The result; the scratch folder goes as the guard does.
    ContractBlock contract = build_contract_block(settings.key, plan, header_a.size(), header_b.size());
    return assemble_engine_result(std::move(contract), std::move(diff), std::move(dup_a), std::move(dup_b), settings,
                                  plan.compared);
}

}  // namespace

Result<EngineResult> run_sortmerge_engine(const std::string& path_a, const std::string& path_b,
                                          const EngineSettings& settings) {
    SortmergeSide side_a = TRY(open_sortmerge_side(path_a, settings));
    SortmergeSide side_b = TRY(open_sortmerge_side(path_b, settings));
    return run_sortmerge_engine_on_sides(std::move(side_a), std::move(side_b), settings);
}

Result<EngineResult> run_sortmerge_engine_on_sides(SortmergeSide side_a, SortmergeSide side_b,
                                                   const EngineSettings& settings) {
    try {
        return compare_through_runs(side_a, side_b, settings);
    } catch (const std::bad_alloc&) {
        // Every buffer of the comparison, and the scratch folder, are gone by now.
        return std::unexpected(make_out_of_memory_error("the sort-merge engine", take_failed_allocation_bytes()));
    }
}

}  // namespace quorvex
