// Helpers of the key hash, sweep, key index and duplicate-section tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "diff/engine_settings.h"
#include "engine/turbo/key_hash.h"
#include "env_scope.h"
#include "input/loaded_side.h"
#include "input/open_input.h"
#include "process_switches_scope.h"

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

// A laid-out side over rendered values: rows[r][c] is wanted column c (nullopt: null);
// cell `oversized` (row-major), when given, is a field too large for a handle.
inline LoadedSide make_laid_out_side(const std::vector<std::vector<std::optional<std::string>>>& rows, uint64_t width,
                                     std::optional<size_t> oversized = std::nullopt) {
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
    std::vector<FieldHandle> handles;
    for (size_t i = 0; i < spans.size(); ++i)
        handles.push_back(nulls[i] ? kNullHandle : pack_field_handle(spans[i].first, spans[i].second, false));
    if (oversized) handles.at(*oversized) = kOversizedHandle;
    auto encoded = encode_rows_from_handles(handles, buffer, rows.size(), width);
    if (!encoded) throw std::runtime_error(encoded.error().message);
    LaidOutSide side;
    side.slab = InputSlab::from_buffer(std::move(encoded->text));
    side.checkpoints = std::move(encoded->checkpoints);
    side.width = width;
    side.rows = rows.size();
    return LoadedSide(std::move(side));
}

// The first byte of every row of a laid-out side, walked row by row.
inline std::vector<uint64_t> laid_out_row_starts(const LaidOutSide& side) {
    std::vector<uint64_t> starts;
    uint64_t at = side.rows == 0 ? 0 : side.checkpoints.at(0).offset;
    size_t next = 0;
    for (uint64_t r = 0; r < side.rows; ++r) {
        if (next < side.checkpoints.size() && side.checkpoints[next].row == r) at = side.checkpoints[next++].offset;
        starts.push_back(at);
        at = skip_laid_out_row(side.slab.data(), at, side.width);
    }
    return starts;
}

// Every row's cells of a laid-out side, row-major.
inline std::vector<FieldHandle> laid_out_handles(const LaidOutSide& side) {
    return read_all_laid_out_rows(side.slab.bytes(), side.checkpoints, side.rows, side.width);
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
class NarrowHashScope : public ProcessSwitchesScope {
public:
    explicit NarrowHashScope(NarrowHashMask mask) : ProcessSwitchesScope(with_mask(mask)) {}

private:
    static ProcessSwitches with_mask(NarrowHashMask mask) {
        ProcessSwitches switches = process_switches();
        switches.narrow_hash_mask = mask;
        return switches;
    }
};

}  // namespace quorvex::testing_util
