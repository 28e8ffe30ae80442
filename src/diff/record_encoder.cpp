/*
 * Turns each CSV record into one encoded row. The constructor looks up every wanted column's
 * header position once. Then encode sends each record's fields through an EncodedRowBuilder, which
 * nulls empty fields, normalises the rest and records the key's encoded length.
 */
#include "diff/record_encoder.h"

#include "diff/encoded_row.h"
#include "input/column_positions.h"

namespace quorvex {

RecordEncoder::RecordEncoder(const std::vector<std::string>& header, const std::vector<std::string>& keys,
                             const std::vector<std::string>& compared, const ValueRules& rules,
                             const std::vector<std::string>& not_compared)
    : key_count_(keys.size()), rules_(rules) {
    const ColumnPositions positions(header);
    columns_.reserve(keys.size() + compared.size() + not_compared.size());
    // These three loops fix the cell order of every row: key, compared, then not-compared. A name
    // the header lacks keeps an empty position, so its cell is null in every row.
    for (const auto& name : keys) columns_.push_back(positions.find(name));
    for (const auto& name : compared) columns_.push_back(positions.find(name));
    for (const auto& name : not_compared) columns_.push_back(positions.find(name));
}

void EncodedRowBuilder::add(StoredCell field) {
    // An empty field becomes null before normalising, so the value rules never see it.
    if (field && field->empty()) field = std::nullopt;
    std::optional<std::string> normalised;
    if (field && normalises_) {
        normalised = normalize_cell_bytes(*field, rules_);
        // Normalising may itself give no text, and then the cell is stored as null.
        field = normalised ? StoredCell(*normalised) : std::nullopt;
    }
    append_encoded_cell(out_, field);
    if (field) {
        ++encoded_.texts;
        encoded_.text_bytes += field->size();
    }
    // Once the last key cell is appended, key_bytes is the key's length from this row's start.
    // With key_count 0 this never holds, so key_bytes stays 0.
    if (++cells_ == key_count_) encoded_.key_bytes = out_.size() - start_;
}

EncodedRecord RecordEncoder::encode(const CsvRecord& record, std::string& out) const {
    EncodedRowBuilder row(out, rules_, key_count_);
    for (const std::optional<uint64_t>& column : columns_)
        row.add(column && *column < record.size() ? StoredCell(record.field(*column)) : std::nullopt);
    return row.encoded();
}

}  // namespace quorvex
