#include "engine/native/native_engine.h"

#include "diff/column_plan.h"
#include "diff/duplicate_section.h"
#include "engine/native/load_row_store.h"
#include "engine/native/row_store_diff.h"
#include "engine/native/rowstore_duplicates.h"
#include "input/csv_record.h"

namespace quorvex {

Result<EngineResult> run_native_engine(const std::string& path_a, const std::string& path_b,
                                       const EngineSettings& given) {
    // Both headers, then the column plan from them.
    const auto header_a = TRY(read_csv_header(path_a, given.delimiter));
    const auto header_b = TRY(read_csv_header(path_b, given.delimiter));
    const ColumnPlan plan = TRY(resolve_column_plan(header_a, header_b, given));
    const EngineSettings settings = settings_for_plan(given, plan);
    NotComparedList not_compared =
        list_not_compared_columns(header_a, header_b, settings.key, plan.compared, settings.column_map);

    DiffRows diff;
    RowTable dup_a, dup_b;
    InputReadNotes notes_a, notes_b;
    {
        // A is read to its end before B is opened.
        const RowStore store_a = TRY(load_csv_into_row_store(path_a, header_a, notes_a, plan, false,
                                                             side_not_compared_names(not_compared, true), settings));
        RowStore store_b = TRY(load_csv_into_row_store(path_b, header_b, notes_b, plan, true,
                                                       side_not_compared_names(not_compared, false), settings));

        // The duplicate-key sections (columns only when no report rows are kept).
        if (settings.keep_rows) {
            dup_a = TRY(build_rowstore_duplicate_section(store_a));
            dup_b = TRY(build_rowstore_duplicate_section(store_b));
        } else {
            dup_a = build_empty_duplicate_section(settings.key);
            dup_b = build_empty_duplicate_section(settings.key);
        }

        // The diff; the stores go once it is made.
        diff = TRY(diff_row_stores(store_a, store_b, settings));
    }
    diff.notes_a = notes_a;
    diff.notes_b = notes_b;
    diff.not_compared = std::move(not_compared);

    // The contract block, and the result cut to the report's sections.
    ContractBlock contract = build_contract_block(settings.key, plan, header_a.size(), header_b.size());
    return assemble_engine_result(std::move(contract), std::move(diff), std::move(dup_a), std::move(dup_b), settings,
                                  plan.compared);
}

}  // namespace quorvex
