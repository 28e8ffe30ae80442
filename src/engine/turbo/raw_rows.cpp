/*
 * Keeps the raw bytes of chosen input rows so they can be parsed again later into report text.
 * capture_raw_row appends a row's bytes and an index entry to a RawRowStore, turning the caller's
 * capture flag off on any allocation failure so later rows are skipped. CapturedRows::add_chunk
 * turns a filled store into a slab for side A or B plus a map from row number to its place.
 * find_captured_row parses a stored row's cells out of its slab, and build_text_row_from_capture
 * renders those cells as display text, with rows never captured giving an empty result.
 */
#include "engine/turbo/raw_rows.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "base/alloc.h"

namespace quorvex {

namespace {

// The first reservation for a store never exceeds 64 MiB, however large the estimate.
constexpr uint64_t kFirstReserveLimit = 64ull << 20;

uint64_t saturating_add(uint64_t a, uint64_t b) {
    uint64_t out;
    return __builtin_add_overflow(a, b, &out) ? UINT64_MAX : out;
}

// Grows the byte buffer's capacity to at least `capacity`; false when it cannot.
bool try_grow_bytes(std::string& bytes, uint64_t capacity) {
    if (capacity <= bytes.capacity()) return true;
    // A capacity above max_size is refused without trying to allocate.
    if (capacity > bytes.max_size()) return false;
    try {
        bytes.reserve(static_cast<size_t>(capacity));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace

void capture_raw_row(bool& capture, RawRowStore& store, uint32_t row, std::string_view bytes, uint64_t row_cap) {
    if (!capture) return;
    const uint64_t length = bytes.size();
    // An empty store gets a first guess of 2 * (row_cap + 1) * (length + 16) bytes; with row_cap
    // 100 and a 50-byte row that is 13332 bytes.
    if (store.index.empty() && store.bytes.empty()) {
        // Room for about two capped row lists of rows like this one; a failure here
        // only means that the buffer grows row by row below.
        const uint64_t first = std::min(kFirstReserveLimit,
                                        saturating_bytes(saturating_bytes(2, saturating_add(row_cap, 1)), length + 16));
        (void)try_grow_bytes(store.bytes, first);
    }
    const uint64_t used = store.bytes.size();
    const uint64_t needed = saturating_add(used, length);
    if (needed > store.bytes.capacity()) {
        // Capacity grows to the largest of double the current capacity, the bytes needed, and 8;
        // if the doubled size fails, exactly the needed size is tried.
        const uint64_t grown = std::max({saturating_bytes(store.bytes.capacity(), 2), needed, uint64_t{8}});
        if (!try_grow_bytes(store.bytes, grown) && !try_grow_bytes(store.bytes, needed)) {
            capture = false;
            return;
        }
    }
    // The entry records the length before the append as its offset; it is pushed first so a failed
    // push leaves the bytes unchanged.
    if (!try_push(store.index, RawRowEntry{row, used, length}, "a captured row")) {
        capture = false;
        return;
    }
    store.bytes.append(bytes);
}

bool CapturedRows::add_chunk(RowSide which, RawRowStore store, EscapeMode mode) {
    CapturedSide& side = which == RowSide::A ? a : b;
    const uint64_t slab = side.slabs.size();
    try {
        // try_emplace keeps the first place stored for a row, so a row captured twice still
        // resolves to its earlier chunk.
        side.rows.reserve(side.rows.size() + store.index.size());
        for (const RawRowEntry& entry : store.index)
            side.rows.try_emplace(entry.row, CapturedRowPlace{slab, entry.offset, entry.length});
        side.slabs.push_back(InputSlab::from_buffer(std::move(store.bytes)));
    } catch (const std::exception&) {
        // Places naming this slab must not outlive it.
        std::erase_if(side.rows, [slab](const auto& item) { return item.second.slab >= slab; });
        return false;
    }
    // The mode is set only after the slab is stored, so a failed chunk leaves no slab behind.
    side.slabs.back().set_mode(mode);
    return true;
}

const InputSlab* find_captured_row(const CapturedRows& captured, const LoadedSide& side, RowSide which, uint32_t row,
                                   std::span<FieldHandle> out) {
    const auto* text = std::get_if<TextSide>(&side);
    // Only text sides keep captured rows; any other side gives nullptr.
    if (text == nullptr) return nullptr;
    const CapturedSide& half = captured.half(which);
    auto found = half.rows.find(row);
    if (found == half.rows.end()) return nullptr;
    const CapturedRowPlace& place = found->second;
    check_invariant(place.slab < half.slabs.size(), "a captured row in a slab that is not there");
    const InputSlab& slab = half.slabs[place.slab];
    check_invariant(place.offset <= slab.size() && place.length <= slab.size() - place.offset,
                    "a captured row outside its slab");
    check_invariant(out.size() >= text->width, "a row buffer narrower than its side");
    // The buffer is cleared to kNullHandle first so cells the parse does not fill read as null.
    std::fill(out.begin(), out.end(), kNullHandle);
    parse_row_cells(text->full, slab.data(), slab.size(), place.offset, place.offset + place.length, out.data(),
                    text->width);
    // The returned slab is the one the handles in out point into, and it must be used with them.
    return &slab;
}

Result<std::optional<TextRow>> build_text_row_from_capture(const CapturedRows& captured, const LoadedSide& side,
                                                           RowSide which, uint32_t row,
                                                           const EngineSettings& settings) {
    const uint64_t width = side_width(side);
    std::vector<FieldHandle> handles(static_cast<size_t>(width), kNullHandle);
    const InputSlab* slab = find_captured_row(captured, side, which, row, handles);
    // A row that was never captured yields an empty optional rather than an error.
    if (slab == nullptr) return std::optional<TextRow>();
    TextRow texts;
    TRY(try_reserve_more(texts, width, "a report row"));
    for (FieldHandle h : handles) {
        auto text = TRY(field_handle_to_display_text(*slab, h, settings.rules, "a report cell"));
        texts.push_back(std::move(text));
    }
    return std::optional<TextRow>(std::move(texts));
}

}  // namespace quorvex
