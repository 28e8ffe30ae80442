// Helpers of the key hash, sweep, key index and duplicate-section tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "diff/engine_settings.h"
#include "engine/turbo/key_hash.h"
#include "input/open_input.h"
#include "input/row_scan.h"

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
inline LoadedSide make_laid_out_side(const std::vector<std::vector<std::optional<std::string>>>& rows, uint64_t width) {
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

// A CSV of about `bytes` bytes: header id,name,note,extra; ids are i × 7 mod a prime
// spread (so rows are not in key order), with duplicated ids every `dup_every` rows
// (0: none). `quoted_breaks`: every note is quoted and holds line breaks and
// doubled quotes. `stray_quotes`: the name holds a lone double quote (27" monitor).
struct CsvShape {
    uint64_t bytes = 1000;
    uint64_t dup_every = 0;
    bool quoted_breaks = false;
    bool stray_quotes = false;
};

inline std::string make_csv(const CsvShape& shape) {
    std::string out = "id,name,note,extra\n";
    for (uint64_t i = 0; out.size() < shape.bytes; ++i) {
        uint64_t id = (i * 7919) % 1000003;
        if (shape.dup_every && i % shape.dup_every == 0 && i > 0) id = ((i / 2) * 7919) % 1000003;
        out += std::to_string(id);
        out += ',';
        out += shape.stray_quotes ? "name " + std::to_string(i % 97) + "\" monitor" : "name" + std::to_string(i % 13);
        out += ',';
        if (shape.quoted_breaks) {
            out += "\"line one\nline \"\"two\"\"\nline three " + std::to_string(i) + "\n\"";
        } else {
            out += "note " + std::to_string(i * 31 % 1000);
        }
        out += ',';
        out += std::to_string(i % 5);
        out += '\n';
    }
    return out;
}

// A plain vector copy of any vector (the index's lists use their own allocators).
template <class T, class A>
std::vector<T> std_vec(const std::vector<T, A>& v) {
    return std::vector<T>(v.begin(), v.end());
}

inline EngineSettings settings_with_key(std::vector<std::string> key) {
    EngineSettings s;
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
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvScope() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace quorvex::testing_util
