/*
 * Turns an opened input into a LoadedSide for a join. A Parquet input is decoded up front into a
 * LaidOutSide: rows of cells in one owned slab, plus checkpoints. A text input keeps its mapped
 * slab and gets two column layouts built over it: one for every wanted column and one for the key
 * prefix. It also gets its row-fit rules.
 */
#include "input/loaded_side.h"

#include <algorithm>

#include "input/column_limit.h"
#include "input/parquet/column_decoding.h"
#include "input/parquet/side_rows.h"

namespace quorvex {

namespace {

// A Parquet side: every wanted column decoded for every row into rows of cells
// in one owned text. The file's mapping goes when the input does.
Result<LoadedSide> load_parquet_columns(ParquetInput& input, std::span<const std::string> wanted, uint64_t threads) {
    auto decoded = TRY(decode_parquet_side(input, wanted, threads));
    LaidOutSide side;
    side.slab = std::move(decoded.text);
    side.checkpoints = std::move(decoded.checkpoints);
    side.width = decoded.width;
    side.rows = decoded.rows;
    return LoadedSide(std::move(side));
}

}  // namespace

Result<LoadedSide> load_side_columns(OpenedInput input, std::span<const std::string> wanted, uint64_t k,
                                     uint64_t threads) {
    // The count is checked before the branch, so a Parquet side is held to the same limit as a
    // text side.
    TRY(check_wanted_column_count(wanted.size()));
    if (auto* parquet = std::get_if<ParquetInput>(&input)) return load_parquet_columns(*parquet, wanted, threads);
    auto& text = std::get<TextInput>(input);
    // Caps the key at the wanted count so first() never reads past the span; e.g. 2 wanted with k
    // = 3 gives a key width of 2.
    uint64_t key_width = std::min<uint64_t>(wanted.size(), k);
    auto full = TRY(build_text_column_layout(text, wanted, k));
    auto key_only = TRY(build_text_column_layout(text, wanted.first(static_cast<size_t>(key_width)), k));
    TextSide side;
    side.full = std::move(full);
    side.key_only = std::move(key_only);
    side.data_offset = text.data_offset;
    side.slab = std::move(text.slab);
    side.width = wanted.size();
    side.key_width = key_width;
    side.fit = row_fit_rules(text);
    return LoadedSide(std::move(side));
}

}  // namespace quorvex
