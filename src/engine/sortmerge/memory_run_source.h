// A side that was never spilled: its one batch, sorted, served from memory.
#pragma once

#include <cstdint>
#include <utility>

#include "engine/sortmerge/row_batch.h"
#include "engine/sortmerge/run_source.h"

namespace quorvex {

class MemoryRunSource : public RunSource {
public:
    // `rows` must be sorted already.
    explicit MemoryRunSource(RowBatch rows) : rows_(std::move(rows)) {}

    std::optional<RunRow> peek() const override {
        if (position_ >= rows_.size()) return std::nullopt;
        return rows_.row(position_);
    }
    Status advance() override {
        if (position_ < rows_.size()) ++position_;
        return {};
    }

private:
    RowBatch rows_;
    uint64_t position_ = 0;
};

}  // namespace quorvex
