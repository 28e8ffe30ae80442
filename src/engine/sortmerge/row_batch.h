// The rows a side gathers in memory before they are sorted: their encoded bytes
// end to end in one buffer, and per row where it lies, how long its key cells
// are and its key prefix (run_row.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/sortmerge/run_row.h"

namespace quorvex {

class RowBatch {
public:
    // Rows are encoded straight onto the end of this buffer, then pushed.
    std::string& bytes() { return bytes_; }
    // Takes the bytes from `start` to the end of the buffer as the next row. Fails
    // with the labelled out-of-memory error.
    Status push_row(uint64_t start, uint64_t key_count);

    uint64_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    RunRow row(uint64_t i) const {
        const Entry& e = rows_[i];
        return RunRow{std::string_view(bytes_).substr(e.offset, e.length), e.key_bytes, e.prefix};
    }

    // Puts the rows in the key order over their first `key_count` cells; rows with
    // equal keys keep the order in which they were pushed.
    void sort(uint64_t key_count);
    // Empties the batch, keeping its buffers for the next one.
    void clear();

private:
    struct Entry {
        KeyPrefix prefix;
        uint64_t offset = 0;
        uint64_t length = 0;
        uint64_t key_bytes = 0;
    };
    std::string bytes_;
    std::vector<Entry> rows_;
};

}  // namespace quorvex
