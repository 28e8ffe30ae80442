// Pulling bytes from an input one buffer at a time: the file or pipe it comes
// from, a buffer in memory, and a reader that lets its first bytes be looked at
// before they are read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/owned_fd.h"

namespace quorvex {

// A source of bytes read front to back.
class ByteReader {
public:
    virtual ~ByteReader() = default;
    // Up to `n` bytes into `out` (n > 0): how many, 0 only at the end.
    virtual Result<uint64_t> read(char* out, uint64_t n) = 0;
};

// The bytes of an open file descriptor (a file, a pipe, standard input): one the
// reader owns and closes with itself, or one it only reads (standard input).
// Errors: "cannot read {}: {}".
class FdByteReader final : public ByteReader {
public:
    FdByteReader(OwnedFd fd, std::string path) : owned_(std::move(fd)), fd_(owned_.get()), path_(std::move(path)) {}
    FdByteReader(int borrowed_fd, std::string path) : fd_(borrowed_fd), path_(std::move(path)) {}
    Result<uint64_t> read(char* out, uint64_t n) override;

private:
    OwnedFd owned_;  // empty for a descriptor the reader only reads
    int fd_;
    std::string path_;
};

// Bytes already in memory, which must outlive the reader.
class MemoryByteReader final : public ByteReader {
public:
    explicit MemoryByteReader(std::string_view bytes) : bytes_(bytes) {}
    Result<uint64_t> read(char* out, uint64_t n) override;

private:
    std::string_view bytes_;
};

// A reader whose first bytes can be looked at before they are read.
class PeekingByteReader final : public ByteReader {
public:
    explicit PeekingByteReader(std::unique_ptr<ByteReader> inner) : inner_(std::move(inner)) {}
    // The first `n` bytes, fewer when the input is shorter; they are read again
    // by read(). Called before any read().
    Result<std::string_view> peek(uint64_t n);
    Result<uint64_t> read(char* out, uint64_t n) override;

private:
    std::unique_ptr<ByteReader> inner_;
    std::string head_;
    uint64_t head_read_ = 0;
};

// Reads until `n` bytes are in or the input ends: how many.
Result<uint64_t> read_up_to(ByteReader& reader, char* out, uint64_t n);

}  // namespace quorvex
