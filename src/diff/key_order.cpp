#include "diff/key_order.h"

#include <algorithm>
#include <cstring>

#include "base/error.h"

namespace quorvex {

namespace {

int compare_texts(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return a ? -1 : b ? 1 : 0;
    size_t common = std::min(a->size(), b->size());
    if (common > 0) {
        int c = std::memcmp(a->data(), b->data(), common);  // memcmp compares unsigned bytes
        if (c != 0) return c < 0 ? -1 : 1;
    }
    if (a->size() == b->size()) return 0;
    return a->size() < b->size() ? -1 : 1;
}

}  // namespace

int compare_key_texts(std::span<const std::optional<std::string>> a, std::span<const std::optional<std::string>> b,
                      uint64_t k) {
    check_invariant(a.size() >= k && b.size() >= k, "a row shorter than its key");
    for (uint64_t c = 0; c < k; ++c)
        if (int r = compare_texts(a[c], b[c]); r != 0) return r;
    return 0;
}

bool compare_row_indices_by_key(std::span<const TextRow> rows, uint64_t key_width, uint64_t i, uint64_t j) {
    check_invariant(i < rows.size() && j < rows.size(), "a row index outside its table");
    return compare_key_texts(rows[i], rows[j], key_width) < 0;
}

}  // namespace quorvex
