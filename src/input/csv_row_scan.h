// The CSV row scan: which wanted slots each header position feeds, and one row's
// fields scanned into those slots.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "input/slab.h"

namespace quorvex {

// CSV side: which slots each header position feeds.
struct CsvColumnMap {
    std::vector<std::vector<uint16_t>> slot_lists;  // per position 0..P-1, increasing slots
    std::vector<int32_t> summary;                   // per position: the slot, -1 none, -2 several
    uint64_t last_needed_position = 0;              // P - 1
    char delimiter = ',';
    uint64_t slot_count = 0;  // 1 + the highest slot written; row buffers must be at least this long
};

// `positions[s]`: the header position of wanted slot s, or none when the header
// lacks it. Fails when there are more than kMaxWantedColumns slots.
Result<CsvColumnMap> build_csv_column_map(char delimiter, std::span<const std::optional<uint64_t>> positions);

// Scans the CSV row that starts at `offset` into the slots of `m` and returns
// where the next row begins (the limit at the end). Without `NeedEnd` the scan
// stops after the last needed field and returns where it stopped instead. (One
// instance each, so that each one's loop is built for its end.) With `NeedEnd`
// and `fields` given, the row's field count is stored there, counted on the
// same scan.
template <bool NeedEnd>
uint64_t parse_csv_row(const CsvColumnMap& m, const char* text, uint64_t limit, uint64_t offset, FieldHandle* row,
                       uint64_t* fields = nullptr);
extern template uint64_t parse_csv_row<true>(const CsvColumnMap&, const char*, uint64_t, uint64_t, FieldHandle*,
                                             uint64_t*);
extern template uint64_t parse_csv_row<false>(const CsvColumnMap&, const char*, uint64_t, uint64_t, FieldHandle*,
                                              uint64_t*);

}  // namespace quorvex
