#include "diff/record_encoder.h"

#include "diff/encoded_row.h"
#include "input/column_positions.h"

namespace quorvex {

RecordEncoder::RecordEncoder(const std::vector<std::string>& header, const std::vector<std::string>& keys,
                             const std::vector<std::string>& compared, const ValueRules& rules,
                             const std::vector<std::string>& not_compared)
    : key_count_(keys.size()), rules_(rules), normalises_(rules.normalises()) {
    const ColumnPositions positions(header);
    columns_.reserve(keys.size() + compared.size() + not_compared.size());
    for (const auto& name : keys) columns_.push_back(positions.find(name));
    for (const auto& name : compared) columns_.push_back(positions.find(name));
    for (const auto& name : not_compared) columns_.push_back(positions.find(name));
}

EncodedRecord RecordEncoder::encode(const CsvRecord& record, std::string& out) const {
    EncodedRecord encoded;
    const uint64_t start = out.size();
    for (uint64_t j = 0; j < columns_.size(); ++j) {
        StoredCell field;
        if (columns_[j] && *columns_[j] < record.size()) {
            const std::string_view bytes = record.field(*columns_[j]);
            if (!bytes.empty()) field = bytes;
        }
        std::optional<std::string> normalised;
        if (field && normalises_) {
            normalised = normalize_cell_bytes(*field, rules_);
            field = normalised ? StoredCell(*normalised) : std::nullopt;
        }
        append_encoded_cell(out, field);
        if (field) {
            ++encoded.texts;
            encoded.text_bytes += field->size();
        }
        if (j + 1 == key_count_) encoded.key_bytes = out.size() - start;
    }
    return encoded;
}

}  // namespace quorvex
