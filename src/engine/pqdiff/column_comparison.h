// The compared-columns phase: one job per compared column reads that column of
// A and of B whole, walks every matched pair, marks the pairs whose cells differ,
// counts changed, blanked and filled cells, keeps the first differing cells with
// their texts and takes the column's values for the listed added and removed rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value_rules.h"
#include "diff/number_tally.h"
#include "engine/pqdiff/column_chunks.h"
#include "engine/pqdiff/match_sweep.h"

namespace quorvex {

// One differing cell of a matched pair, as shown texts.
struct PairChange {
    std::optional<std::string> a;
    uint64_t pair = 0;
    std::optional<std::string> b;
};

struct ColumnCompareResult {
    std::vector<uint64_t> bitset;                       // bit k set when pair k differs here
    std::vector<PairChange> changes;                    // the first max_rows + 1 differing pairs
    std::vector<std::optional<std::string>> b_samples;  // per listed added row: B's value
    std::vector<std::optional<std::string>> a_samples;  // per listed removed row: A's value
    uint64_t changed = 0;
    uint64_t blanked = 0;  // differing, B null-like
    uint64_t filled = 0;   // differing, A null-like
    NumberTally numbers;
};

// The schema index of each of some named columns, in their order, in A and in B.
struct ColumnsInBoth {
    std::vector<uint64_t> a;
    std::vector<uint64_t> b;
};

struct ColumnCompareContext {
    std::string_view file_a;
    std::string_view file_b;
    const std::vector<std::string>* names_a = nullptr;
    const std::vector<std::string>* names_b = nullptr;
    // Set when the files are file mappings: a Snappy column's compressed pages are
    // handed back once it is expanded.
    const ParquetFooter* mapped_footer_a = nullptr;
    const ParquetFooter* mapped_footer_b = nullptr;
    std::string_view path_a;
    std::string_view path_b;
    const std::vector<std::string>* compared = nullptr;
    // Where the compared columns are in each file; none: found from the names
    // (which B then holds as A does), once for the whole phase.
    const ColumnsInBoth* indices = nullptr;
    uint64_t rows_a = 0;
    uint64_t rows_b = 0;
    const MatchedKeys* matched = nullptr;
    const ValueRules* rules = nullptr;
    uint64_t max_rows = 0;
    bool keep_rows = true;
    uint64_t threads = 1;
    // A row group is cut into stretches of at least this many rows, read as tasks
    // of their own.
    uint64_t min_slice_rows = kDefaultSliceRows;
};

// One result per compared column, in compared order. When several columns fail,
// the error of the first failing column in compared order is reported.
Result<std::vector<ColumnCompareResult>> compare_columns_parallel(const ColumnCompareContext& context);

// Where the named columns are in each file, each by its name in that file
// (`wanted_b`: B's names of `wanted_a`), found in time linear in the files' widths.
Result<ColumnsInBoth> find_columns_in_both(const std::vector<std::string>& wanted_a,
                                           const std::vector<std::string>& wanted_b,
                                           const std::vector<std::string>& names_a,
                                           const std::vector<std::string>& names_b);

// One column's job (exposed for tests).
Result<ColumnCompareResult> compare_one_column(const ColumnCompareContext& context, uint64_t job);

}  // namespace quorvex
