// The compared columns by row groups and value codes: the way the compared-columns
// phase takes whenever it can.
//
// Up to eight compared columns at a time, B's row groups are read on every thread
// and the values of each matched B row turned into their codes (value_codes.h),
// side by side in one record, written at the place of the row's pair; then A's row
// groups the same way, each pair's A values coded where they lie and set against
// its record. A column that both files give one type whose text is one to one
// with its value (value_text.h) is coded from its value bytes, never rendered but
// for the rows whose texts are kept: such texts have no blanks around them, are
// never empty and have their letters in one case, so that trimming, ignoring case
// and empty-is-null leave them as they are. When its numbers compare by value, it
// is coded as the number its text reads as, and two codes that differ are compared
// as numbers under the column's rule. A column of texts whose numbers compare
// exactly by value codes each text that reads as a number as that number, every
// other text as itself; one whose numbers compare within a tolerance is handed
// back, to be compared the reference way. A's rows of the pairs rise with the
// pair index, so each A row group
// meets one stretch of pairs and reads their records in order: the one scattered
// access per pair is a write of whole records while B is read, never a read that
// waits. Neither column's values stay in memory: texts are made only for the added
// and removed rows listed (while their row groups are read) and for the first
// differing pairs kept (their row groups read once more at the end). A differing
// pair whose A value reads as a number keeps that number, and its B value is read
// once more at the end, to count the cells that are one number written two ways.
//
// A column this way cannot take (its chunks do not read alone as the footer says)
// is handed back, to be compared the reference way, which also words any error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/alloc.h"
#include "base/error.h"
#include "engine/pqdiff/column_comparison.h"
#include "engine/pqdiff/value_codes.h"
#include "input/parquet/narrow_footer.h"

namespace quorvex {

// Texts wanted from some rows of one side: (row, slot) sorted by row.
struct RowTextRequests {
    std::vector<std::pair<uint32_t, uint32_t>> rows;
    std::vector<std::optional<std::string>> texts;  // per slot

    void add(uint32_t row, uint32_t slot) { rows.emplace_back(row, slot); }
    void finish(size_t slots);
    // The positions in `rows` of the requests among rows [from, to).
    std::pair<size_t, size_t> within(uint64_t from, uint64_t to) const;
};

struct ChunkWorker;

// What the comparison by row groups keeps from one group of columns to the next.
struct ChunkedComparison {
    ChunkedComparison();
    ChunkedComparison(ChunkedComparison&&) noexcept;
    ~ChunkedComparison();

    const ColumnCompareContext* context = nullptr;
    const ParquetFooter* footer_a = nullptr;
    const ParquetFooter* footer_b = nullptr;
    ColumnsInBoth indices;  // where the compared columns are in each file
    ValueCoder coder{ValueRules{}, 2};
    uint64_t max_width = 1;                       // columns per group, a power of two up to eight
    UninitializedVector<uint32_t> pair_of_b_row;  // per row of B: the pair it belongs to, or none
    UninitializedVector<uint64_t> records;        // per pair: the codes of its B row in the group's columns
    // The first record, on a cache line of its own.
    uint64_t* record_base() {
        const uintptr_t at = reinterpret_cast<uintptr_t>(records.data());
        return reinterpret_cast<uint64_t*>((at + 63) & ~uintptr_t{63});
    }
    RowTextRequests added;                              // B's listed added rows
    RowTextRequests removed;                            // A's listed removed rows
    std::vector<std::unique_ptr<ChunkWorker>> workers;  // each worker's buffers, kept between passes
};

// How a compared column's cells are coded by row groups.
enum class ColumnCoding : uint8_t {
    Texts,        // their texts under the run's rules
    TextNumbers,  // their texts under the run's rules, those that read as numbers as their numbers
    ValueBytes,   // their value bytes (value_text.h), which stand for their texts under every rule
    Numbers,      // their value bytes' numbers, compared under the column's number rule
    None,         // texts whose numbers compare within a tolerance: the reference way
};
// Value bytes when both files give the column one type that has them; then, when
// its numbers compare by value, numbers if its texts are numbers (else no text of
// it is one, and its value bytes stand for its texts). Texts otherwise; when their
// numbers compare by value, exactly as text numbers, within a tolerance the
// reference way.
ColumnCoding column_coding(const ParquetFooter& footer_a, uint64_t column_a, const ParquetFooter& footer_b,
                           uint64_t column_b, const NumberRule& rule);

// Whether the comparison by row groups can take the run: A's rows of the pairs rising.
bool chunked_comparison_applies(const ColumnCompareContext& c);

// Sets up the comparison; none when it cannot take the pairs (a B row in two pairs).
Result<std::optional<ChunkedComparison>> start_chunked_comparison(const ColumnCompareContext& c,
                                                                  const ParquetFooter* footer_a,
                                                                  const ParquetFooter* footer_b);

// Compares the compared columns [from, to): per column its result, or none when it
// must be compared the reference way.
Result<std::vector<std::optional<ColumnCompareResult>>> compare_column_group_by_chunks(ChunkedComparison& run,
                                                                                       uint64_t from, uint64_t to);

}  // namespace quorvex
