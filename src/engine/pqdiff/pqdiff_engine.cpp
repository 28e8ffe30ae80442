/*
 * Compares two Parquet files column by column, holding only key data in memory. Both files are
 * mapped and their footers read, then a column plan picks the key and compared columns. Key
 * columns are read in parallel and interned, one index is built per side, and a match sweep pairs
 * the keys. The in-memory key columns are then freed, and the compared columns are diffed in
 * parallel. The report is assembled last, through lambdas that read key cells and whole rows back
 * from the mapped files; they capture locals by reference, so they are only used inside this call.
 */
#include "engine/pqdiff/pqdiff_engine.h"

#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "base/parallel.h"
#include "base/phase_timer.h"
#include "diff/column_plan.h"
#include "engine/pqdiff/chunked_column_reader.h"
#include "engine/pqdiff/column_comparison.h"
#include "engine/pqdiff/dictionary_interner.h"
#include "engine/pqdiff/key_cells.h"
#include "engine/pqdiff/match_sweep.h"
#include "engine/pqdiff/parquet_key_index.h"
#include "engine/pqdiff/result_assembly.h"
#include "input/open_input.h"
#include "input/parquet/byte_array_column.h"
#include "input/parquet/narrow_footer.h"
#include "input/parquet/schema_leaves.h"

namespace quorvex {

namespace {

// One input file: its mapping, the path shown in messages, and its footer, which
// run_parquet_engine fills in after open_side returns.
struct ParquetSideInput {
    InputSlab map;
    std::string display_name;
    ParquetFooter footer;
};

// Only maps the file and records its name; the footer is left default until read_parquet_footer
// runs on the mapped bytes.
Result<ParquetSideInput> open_side(const std::string& path) {
    ParquetSideInput side;
    side.map = TRY(map_input_file(path));
    side.display_name = path;
    return side;
}

// Used both when a footer's declared row count exceeds kMaxParquetEngineRows and when the key
// columns actually read do.
RunError too_many_rows_error(std::string_view path) {
    return make_parquet_unsupported_error("parquet files of more than 4294967294 rows are not compared here", path);
}

// One job per key column, A's in key order then B's, each read by row groups on
// every thread; each job's column or the reader's error, the first in job order
// reported. A key column that both files give one type with value bytes is read
// as value bytes on both sides, or, when either side's does not read so, as texts
// on both.
Result<std::vector<ParquetColumnValues>> read_key_columns_parallel(const ParquetSideInput& a, const ParquetSideInput& b,
                                                                   const ColumnsInBoth& keys, uint64_t threads) {
    // k is the number of key columns; jobs 0..k-1 read A's keys and jobs k..2k-1 read B's, so for
    // k = 2 job 3 is B's key 1.
    const uint64_t k = keys.a.size();
    std::vector<ColumnToRead> jobs;
    for (uint64_t job = 0; job < 2 * k; ++job) {
        const ParquetSideInput& side = job < k ? a : b;
        const uint64_t key = job % k;
        // B's key rows are read in no order while A's keys are matched.
        jobs.push_back(ColumnToRead{side.map.bytes(), &side.footer, job < k ? keys.a[key] : keys.b[key],
                                    side.display_name, true, job >= k,
                                    columns_share_value_bytes(a.footer, keys.a[key], b.footer, keys.b[key])});
    }
    auto read = TRY(read_columns_by_chunks(jobs, threads));
    std::vector<ParquetColumnValues> columns;
    columns.reserve(read.size());
    // TRY returns at the first failed column, so later columns' errors are never seen.
    for (auto& column : read) columns.push_back(TRY(std::move(column)));
    std::vector<uint64_t> again;
    // If key i came back as value bytes on one side but not the other, both jobs i and k + i are
    // queued again as texts. For k = 3 and a mismatch on key 1, jobs 1 and 4 are reread. This
    // keeps both sides of a key in the same form for matching.
    for (uint64_t key = 0; key < k; ++key) {
        if (columns[key].value_bytes == columns[k + key].value_bytes) continue;
        for (uint64_t job : {key, k + key}) {
            jobs[job].want_value_bytes = false;
            again.push_back(job);
        }
    }
    if (!again.empty()) {
        std::vector<ColumnToRead> texts;
        for (uint64_t job : again) texts.push_back(jobs[job]);
        auto reread = TRY(read_columns_by_chunks(texts, threads));
        // again[i] is the job index, so each reread column replaces the column at the same place
        // in the job order.
        for (size_t i = 0; i < again.size(); ++i) columns[again[i]] = TRY(std::move(reread[i]));
    }
    return columns;
}

// Wraps each read key column around the file's bytes, then checks that every key column has the
// same row count and that the count fits the engine's 32-bit rows.
Result<ParquetKeySide> make_key_side(std::vector<ParquetColumnValues> columns, const ParquetSideInput& input,
                                     const std::vector<uint64_t>& key_columns) {
    ParquetKeySide side;
    for (size_t i = 0; i < columns.size(); ++i) {
        const ParquetColumnInfo* value_bytes_of =
            columns[i].value_bytes ? &*input.footer.columns[key_columns[i]] : nullptr;
        side.columns.push_back(MappedColumn{std::move(columns[i]), input.map.bytes(), value_bytes_of});
    }
    for (size_t i = 0; i < side.columns.size(); ++i)
        release_compressed_pages(input.map.bytes(), input.footer, key_columns[i], side.columns[i]);
    side.key_ids.resize(side.columns.size());
    // With no key columns the side has zero rows, and the agreement check below has nothing to
    // check.
    side.rows = side.columns.empty() ? 0 : side.columns[0].rows();
    for (const MappedColumn& column : side.columns)
        if (column.rows() != side.rows) return fail("parquet columns disagree about how many rows the file has");
    // The footer check in run_parquet_engine uses the declared row count; this one uses the rows
    // actually decoded.
    if (side.rows > kMaxParquetEngineRows) return std::unexpected(too_many_rows_error(input.display_name));
    return side;
}

// The names of a file's columns that are not nested, in schema order.
std::vector<std::string> flat_column_names(const ParquetFooter& footer) {
    std::vector<std::string> out;
    for (size_t c = 0; c < footer.names.size(); ++c)
        if (!footer.nested[c]) out.push_back(footer.names[c]);
    return out;
}

// A key or compared column of either file that is nested is refused: no engine
// compares it, so the turbo engine is not tried.
Status refuse_nested_columns(const ParquetSideInput& side, const std::vector<uint64_t>& keys,
                             const std::vector<uint64_t>& compared) {
    // Checks the key columns first, then the compared ones, and fails on the first nested column
    // found.
    for (const std::vector<uint64_t>* columns : {&keys, &compared})
        for (uint64_t c : *columns)
            if (side.footer.nested[c]) return fail(nested_column_message(side.footer.names[c], side.display_name));
    return {};
}

}  // namespace

Result<EngineResult> run_parquet_engine(const std::string& path_a, const std::string& path_b,
                                        const EngineSettings& given) {
    PhaseTimer timer;

    auto a = TRY(open_side(path_a));
    auto b = TRY(open_side(path_b));
    a.footer = TRY(read_parquet_footer(a.map.bytes(), a.display_name));
    b.footer = TRY(read_parquet_footer(b.map.bytes(), b.display_name));
    // num_rows is only compared once it is positive, so a zero or negative footer count passes
    // here. The count read from the columns is checked later in make_key_side.
    for (const ParquetSideInput* side : {&a, &b})
        if (side->footer.num_rows > 0 && static_cast<uint64_t>(side->footer.num_rows) > kMaxParquetEngineRows)
            return std::unexpected(too_many_rows_error(side->display_name));
    const ColumnPlan plan = TRY(resolve_column_plan(a.footer.names, b.footer.names, given));
    const EngineSettings settings = settings_for_plan(given, plan);
    // A thread setting of 0 still runs on one thread.
    const uint64_t threads = std::max<uint64_t>(settings.threads, 1);
    const ValueRules& rules = settings.rules;
    const ColumnsInBoth keys_at = TRY(find_columns_in_both(settings.key, plan.key_b, a.footer.names, b.footer.names));
    const ColumnsInBoth compared_at =
        TRY(find_columns_in_both(plan.compared, plan.compared_b, a.footer.names, b.footer.names));
    // Nested columns are refused before any column data is read.
    TRY(refuse_nested_columns(a, keys_at.a, compared_at.a));
    TRY(refuse_nested_columns(b, keys_at.b, compared_at.b));

    auto key_columns = TRY(read_key_columns_parallel(a, b, keys_at, threads));
    // The key reader returns A's k columns first, then B's. B's half is moved out, and the vector
    // is cut back to A's half.
    const size_t k = settings.key.size();
    std::vector<ParquetColumnValues> columns_b(std::make_move_iterator(key_columns.begin() + k),
                                               std::make_move_iterator(key_columns.end()));
    key_columns.resize(k);
    timer.record_phase_lap("key columns (par)");
    auto side_a = TRY(make_key_side(std::move(key_columns), a, keys_at.a));
    auto side_b = TRY(make_key_side(std::move(columns_b), b, keys_at.b));

    const InternedKeys interned = TRY(intern_key_columns(side_a, side_b, rules));
    timer.record_phase_lap("intern dicts (serial)");

    ParquetKeyIndexes indexes = TRY(build_key_indexes_both_sides(interned, side_a, side_b, rules, threads));
    timer.record_phase_lap("index build (2 ways)");

    MatchSweepContext sweep;
    sweep.side_a = &side_a;
    sweep.side_b = &side_b;
    sweep.index_a = &indexes.a;
    sweep.index_b = &indexes.b;
    sweep.interned = &interned;
    sweep.rules = &rules;
    sweep.threads = threads;
    // The export lists every added and removed key.
    sweep.max_rows = settings.exporting ? UINT64_MAX : settings.max_rows;
    sweep.keep_rows = settings.keep_rows;
    auto parts = TRY(run_match_sweep_parallel(sweep));
    timer.record_phase_lap("match sweep (par)");
    // Only B's lookup table is dropped here; assembly still uses both indexes' key counts, row
    // counts and first rows.
    indexes.b.release_lookup_table();
    const MatchedKeys matched = TRY(gather_match_parts(std::move(parts), sweep));
    // Keys are matched: only the rows a report shows need their key texts, read
    // again from the files at the end.
    for (ParquetKeySide* side : {&side_a, &side_b}) {
        // Swapping with an empty vector frees the capacity, which clear() would keep. side->rows
        // stays valid and is read below.
        std::vector<MappedColumn>().swap(side->columns);
        std::vector<std::vector<uint32_t>>().swap(side->key_ids);
    }

    ColumnCompareContext compare;
    compare.file_a = a.map.bytes();
    compare.file_b = b.map.bytes();
    compare.names_a = &a.footer.names;
    compare.names_b = &b.footer.names;
    compare.mapped_footer_a = &a.footer;
    compare.mapped_footer_b = &b.footer;
    compare.path_a = a.display_name;
    compare.path_b = b.display_name;
    compare.compared = &plan.compared;
    compare.indices = &compared_at;
    compare.rows_a = side_a.rows;
    compare.rows_b = side_b.rows;
    compare.matched = &matched;
    compare.rules = &rules;
    compare.max_rows = settings.max_rows;
    // An exporting run renders its rows' cells after the comparison, for every
    // exported row at once: the comparison keeps no texts then.
    compare.keep_rows = settings.keep_rows && !settings.exporting;
    compare.threads = threads;
    // The same slice size is used for the column comparison and for the later rereads of key and
    // whole-row cells.
    const uint64_t slice_rows = settings.parquet_slice_rows.value_or(kDefaultSliceRows);
    compare.min_slice_rows = slice_rows;
    auto compared = TRY(compare_columns_parallel(compare));
    timer.record_phase_lap("compared columns (par)");

    ParquetAssemblyInput assembly_input;
    assembly_input.settings = &settings;
    assembly_input.compared = &plan.compared;
    assembly_input.side_a = &side_a;
    assembly_input.side_b = &side_b;
    assembly_input.index_a = &indexes.a;
    assembly_input.index_b = &indexes.b;
    assembly_input.matched = &matched;
    assembly_input.columns = std::move(compared);
    // These describe where each side's key columns live in its file, so that key cells for shown
    // rows can be read again from disk.
    KeyColumnsInFile keys_in_a{a.map.bytes(), &a.footer, keys_at.a, a.display_name, true, slice_rows};
    KeyColumnsInFile keys_in_b{b.map.bytes(), &b.footer, keys_at.b, b.display_name, true, slice_rows};
    // on_b picks side B's key side and file columns; otherwise side A's are used.
    assembly_input.key_cells = [&](bool on_b, const std::vector<uint32_t>& rows) {
        return fetch_key_cells(on_b ? side_b : side_a, on_b ? keys_in_b : keys_in_a, rows, rules, threads);
    };
    // The whole rows the report shows: the key, the compared and the side's
    // not-compared columns, read for the kept rows only; not the nested columns,
    // which are never read (their own note tells them).
    NotComparedList not_compared = list_not_compared_columns(flat_column_names(a.footer), flat_column_names(b.footer),
                                                             settings.key, plan.compared, settings.column_map);
    const std::vector<std::string> extra_names_a = side_not_compared_names(not_compared, true);
    const std::vector<std::string> extra_names_b = side_not_compared_names(not_compared, false);
    // The same name list is passed for both sides to resolve one file's own columns, so only the
    // .a indices are used, into a's or b's footer respectively.
    const ColumnsInBoth extra_a =
        TRY(find_columns_in_both(extra_names_a, extra_names_a, a.footer.names, a.footer.names));
    const ColumnsInBoth extra_b =
        TRY(find_columns_in_both(extra_names_b, extra_names_b, b.footer.names, b.footer.names));
    auto whole_columns = [&](const std::vector<uint64_t>& keys, const std::vector<uint64_t>& compared_columns,
                             const std::vector<uint64_t>& extra) {
        // The order is key, compared, then not-compared columns. Result assembly finds the
        // not-compared cells past the first k + n cells of a whole row.
        std::vector<uint64_t> columns = keys;
        columns.insert(columns.end(), compared_columns.begin(), compared_columns.end());
        columns.insert(columns.end(), extra.begin(), extra.end());
        return columns;
    };
    KeyColumnsInFile whole_in_a{a.map.bytes(), &a.footer, whole_columns(keys_at.a, compared_at.a, extra_a.a),
                                a.display_name, true, slice_rows};
    KeyColumnsInFile whole_in_b{b.map.bytes(), &b.footer, whole_columns(keys_at.b, compared_at.b, extra_b.a),
                                b.display_name, true, slice_rows};
    // A key side holding no columns, so whole rows are fetched from the file alone.
    const ParquetKeySide read_from_files;
    assembly_input.whole_rows = [&](bool on_b, const std::vector<uint32_t>& rows) {
        return fetch_key_cells(read_from_files, on_b ? whole_in_b : whole_in_a, rows, rules, threads);
    };
    assembly_input.not_compared = std::move(not_compared);
    auto assembly = TRY(assemble_parquet_diff(std::move(assembly_input)));
    timer.record_phase_lap("assemble");

    // Built from the key, the plan and each file's total column count, nested columns included.
    ContractBlock contract = build_contract_block(settings.key, plan, a.footer.names.size(), b.footer.names.size());
    return assemble_engine_result(std::move(contract), std::move(assembly.diff), std::move(assembly.dup_a),
                                  std::move(assembly.dup_b), settings, plan.compared);
}

}  // namespace quorvex
