// Helpers of the key hash, sweep, key index and duplicate-section tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "engine/key_hash.h"
#include "engine/turbo/input.h"
#include "engine/turbo/text.h"
#include "settings.h"

namespace quorvex::testing_util {

// A text side laid out from bytes, as the engine lays out an opened input.
inline LoadedSide load_text_side(const std::string& bytes, const std::vector<std::string>& wanted, uint64_t k,
                                 std::optional<char32_t> delimiter = std::nullopt) {
    auto opened = open_input_from_slab(InputSlab::from_buffer(bytes), "side.csv", delimiter);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
    auto side = load_side_columns(std::move(*opened), wanted, k, 1);
    EXPECT_TRUE(side) << (side ? "" : side.error().message);
    return std::move(*side);
}

// A laid-out side over rendered values: rows[r][c] is wanted column c (nullopt: null).
inline LoadedSide make_laid_out_side(const std::vector<std::vector<std::optional<std::string>>>& rows,
                                     uint64_t width) {
    std::string buffer;
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    std::vector<bool> nulls;
    for (const auto& row : rows)
        for (uint64_t c = 0; c < width; ++c) {
            const auto& cell = row[c];
            nulls.push_back(!cell);
            spans.emplace_back(buffer.size(), cell ? cell->size() : 0);
            if (cell) buffer += *cell;
        }
    ColumnarSide side;
    side.slab = InputSlab::from_buffer(std::move(buffer));
    side.width = width;
    side.rows = rows.size();
    for (size_t i = 0; i < spans.size(); ++i)
        side.handles.push_back(nulls[i] ? kNullHandle : pack_field_handle(spans[i].first, spans[i].second, false));
    return LoadedSide(std::move(side));
}

inline CompareSettings settings_with_key(std::vector<std::string> key) {
    CompareSettings s;
    s.key = std::move(key);
    return s;
}

// Sets the narrow-hash mask for one test and puts the process's own value back.
class NarrowHashScope {
public:
    explicit NarrowHashScope(NarrowHashMask mask) { set_narrow_hash_mask_for_testing(mask); }
    ~NarrowHashScope() { set_narrow_hash_mask_for_testing(init_narrow_hash_mask()); }
};

// Sets an environment variable for one scope.
class EnvScope {
public:
    EnvScope(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvScope() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace quorvex::testing_util
