/*
 * Implements the key order that sorts rows on their keys. compare_texts holds the one per-cell
 * rule that every comparison here reduces to. compare_key_texts applies it over the first k cells,
 * and compare_shown_keys turns to the stored bytes only when the texts tie. encoded_key_bytes
 * copies those bytes out of a packed row, and key_sorted_order looks them up by row index while it
 * sorts.
 */
#include "diff/key_order.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>
#include <string_view>

#include "base/alloc.h"
#include "diff/encoded_row.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelKeyOrder = "the key order";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

int compare_texts(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // A present text sorts before a null and two nulls tie: with a = "x" and b null, the result is
    // -1.
    if (!a || !b) return a ? -1 : b ? 1 : 0;
    size_t common = std::min(a->size(), b->size());
    if (common > 0) {
        int c = std::memcmp(a->data(), b->data(), common);  // memcmp compares unsigned bytes
        if (c != 0) return c < 0 ? -1 : 1;
    }
    // A common prefix ties, so the length decides: "ab" against "abc" gives -1.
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

int compare_shown_keys(const ShownKey& a, const ShownKey& b, uint64_t k) {
    if (const int r = compare_key_texts(a.texts, b.texts, k); r != 0) return r;
    // Neither key carries bytes, so tied texts mean equal keys.
    if (a.bytes == nullptr && b.bytes == nullptr) return 0;
    // A key without bytes stands in with its texts, so a repaired key can still be ordered against
    // an unrepaired one.
    return compare_key_texts(a.bytes != nullptr ? std::span<const std::optional<std::string>>(*a.bytes) : a.texts,
                             b.bytes != nullptr ? std::span<const std::optional<std::string>>(*b.bytes) : b.texts, k);
}

bool key_texts_may_be_repaired(std::span<const std::optional<std::string>> texts, uint64_t k) {
    check_invariant(texts.size() >= k, "a row shorter than its key");
    for (uint64_t c = 0; c < k; ++c)
        if (texts[c] && texts[c]->find(kReplacementCharacter) != std::string::npos) return true;
    return false;
}

Result<TextRow> encoded_key_bytes(std::string_view cells, uint64_t k) {
    TextRow bytes;
    TRY(try_reserve_more(bytes, k, kLabelKeyOrder));
    CellCursor cursor(cells);
    // Stops early if the packed cells run out, leaving fewer than k cells.
    for (uint64_t c = 0; c < k && !cursor.done(); ++c) {
        const StoredCell cell = cursor.next();
        try {
            bytes.push_back(cell ? std::optional<std::string>(std::string(*cell)) : std::nullopt);
        } catch (const std::bad_alloc&) {
            return std::unexpected(make_out_of_memory_error(kLabelKeyOrder, cell->size()));
        }
    }
    return bytes;
}

Result<std::vector<uint64_t>> key_sorted_order(std::span<const TextRow> rows, uint64_t key_width,
                                               const RepairedKeyBytes& bytes) {
    auto order = TRY(try_alloc_filled<uint64_t>(rows.size(), 0, kLabelKeyOrder));
    // Starting from the identity order lets stable_sort keep the input order for equal keys.
    std::iota(order.begin(), order.end(), uint64_t{0});
    auto bytes_of = [&](uint64_t i) -> const TextRow* {
        const auto it = bytes.find(i);
        return it == bytes.end() ? nullptr : &it->second;
    };
    std::stable_sort(order.begin(), order.end(), [&](uint64_t i, uint64_t j) {
        const int r = compare_key_texts(rows[i], rows[j], key_width);
        // The byte lookups are skipped when the texts already differ or when no key was repaired.
        if (r != 0 || bytes.empty()) return r < 0;
        return compare_shown_keys(ShownKey{rows[i], bytes_of(i)}, ShownKey{rows[j], bytes_of(j)}, key_width) < 0;
    });
    return order;
}

}  // namespace quorvex
