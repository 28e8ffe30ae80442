// A growable text buffer of its own pages, for rendering Parquet values: it
// grows by moving its pages (never by copying its bytes), and the buffers of many
// decoders become one text by moving their pages side by side into one mapping.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "input/slab.h"

namespace quorvex {

class MappedText {
public:
    MappedText() = default;
    // Room for about `bytes` before the first growth (rounded up to whole pages,
    // and to whole huge pages from one on).
    explicit MappedText(uint64_t bytes) : initial_(bytes) {}
    MappedText(const MappedText&) = delete;
    MappedText& operator=(const MappedText&) = delete;
    MappedText(MappedText&& other) noexcept;
    MappedText& operator=(MappedText&& other) noexcept;
    ~MappedText();

    // Appends the bytes and returns where they start, or none when the buffer
    // cannot grow.
    std::optional<uint64_t> append(std::string_view bytes);
    // Room for `more` bytes after the end: where they go, or nullptr when the
    // buffer cannot grow. What is written there is kept by advance().
    char* room(uint64_t more) {
        if (more > capacity_ - size_ && !grow(size_ + more)) return nullptr;
        return base_ + size_;
    }
    void advance(uint64_t bytes) { size_ += bytes; }
    uint64_t size() const { return size_; }
    const char* data() const { return base_; }

private:
    friend Result<InputSlab> join_mapped_texts(std::vector<MappedText>& parts, std::vector<uint64_t>& bases);
    bool grow(uint64_t needed);
    void release();

    char* base_ = nullptr;
    uint64_t size_ = 0;
    uint64_t capacity_ = 0;
    uint64_t initial_ = 0;
};

// The parts, in order, moved into one mapping: part i starts at bases[i] (filled
// here), each at a page boundary, the bytes between parts zero. The parts are
// empty afterwards. Fails with the labelled out-of-memory error, or when the
// text would pass what a field handle can address.
Result<InputSlab> join_mapped_texts(std::vector<MappedText>& parts, std::vector<uint64_t>& bases);

}  // namespace quorvex
