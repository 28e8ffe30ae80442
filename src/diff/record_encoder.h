// Turns the records of a CSV file into encoded rows (diff/encoded_row.h): the
// key columns, then the compared columns, then the not-compared columns the report
// shows (none unless asked for), each found by its name in the file's header. A column the file lacks, a field past the
// end of a short record and an empty field are null; the value rules apply to every other cell.
// EncodedRowBuilder stores the cells of a row by those rules, for any reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/value_rules.h"
#include "diff/encoded_row.h"
#include "input/csv_record.h"

namespace quorvex {

// What one record added to its row.
struct EncodedRecord {
    uint64_t key_bytes = 0;   // the encoded key cells
    uint64_t texts = 0;       // how many cells are not null
    uint64_t text_bytes = 0;  // their bytes
};

// Appends one row's cells in their order: an absent or empty field is null, the
// value rules normalise any other; the first `key_count` cells are the key.
class EncodedRowBuilder {
public:
    EncodedRowBuilder(std::string& out, const ValueRules& rules, uint64_t key_count)
        : out_(out), rules_(rules), normalises_(rules.normalises()), key_count_(key_count), start_(out.size()) {}

    // May throw std::bad_alloc, like the string's growth.
    void add(StoredCell field);
    const EncodedRecord& encoded() const { return encoded_; }

private:
    std::string& out_;
    const ValueRules& rules_;
    bool normalises_ = false;
    uint64_t key_count_ = 0;
    uint64_t start_ = 0;
    uint64_t cells_ = 0;
    EncodedRecord encoded_;
};

class RecordEncoder {
public:
    // May throw std::bad_alloc.
    RecordEncoder(const std::vector<std::string>& header, const std::vector<std::string>& keys,
                  const std::vector<std::string>& compared, const ValueRules& rules,
                  const std::vector<std::string>& not_compared = {});

    uint64_t width() const { return columns_.size(); }

    // Appends the record's row to `out` (may throw std::bad_alloc, like the
    // string's growth).
    EncodedRecord encode(const CsvRecord& record, std::string& out) const;

private:
    // Per wanted column: the position of the first header column with exactly
    // its name, or none.
    std::vector<std::optional<uint64_t>> columns_;
    uint64_t key_count_ = 0;
    ValueRules rules_;
};

}  // namespace quorvex
