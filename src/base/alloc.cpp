#include "base/alloc.h"

#include <algorithm>

#include "base/unicode.h"

namespace quorvex {

Result<std::string> copy_bytes_to_string_checked(std::string_view bytes, std::string_view label) {
    std::string out;
    if (!is_valid_utf8(bytes)) return out;
    TRY(try_reserve_more(out, bytes.size(), label));
    out.assign(bytes);
    return out;
}

Result<std::optional<std::string>> copy_optional_bytes_to_string_checked(std::optional<std::string_view> bytes,
                                                                         std::string_view label) {
    if (!bytes) return std::optional<std::string>();
    auto text = TRY(copy_bytes_to_string_checked(*bytes, label));
    return std::optional<std::string>(std::move(text));
}

bool LabelledBufferWriter::write(std::string_view bytes) {
    size_t spare = target_.capacity() - target_.size();
    if (spare < bytes.size()) {
        uint64_t need;
        if (__builtin_add_overflow(static_cast<uint64_t>(target_.size()), bytes.size(), &need)) need = UINT64_MAX;
        uint64_t capacity = std::max<uint64_t>({static_cast<uint64_t>(target_.capacity()) * 2, need, 8});
        bool ok = need < target_.max_size();
        if (ok) {
            try {
                target_.reserve(static_cast<size_t>(std::min<uint64_t>(capacity, target_.max_size())));
            } catch (const std::exception&) {
                ok = false;
            }
        }
        if (!ok) {
            pending_ = make_out_of_memory_error(label_, need);
            return false;
        }
    }
    target_.append(bytes);
    return true;
}

RunError LabelledBufferWriter::take_error() {
    if (pending_) {
        RunError e = std::move(*pending_);
        pending_.reset();
        return e;
    }
    return RunError("out of memory");
}

}  // namespace quorvex
