// The cut of a row list to the rows of its smallest keys, against the list sorted
// stably in key order and cut: random keys in no order, lists that repeat rows,
// every cut from one row to more than the list holds, with one and with several
// workers (a list longer than one worker's share).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/turbo/key_index.h"
#include "engine/turbo/smallest_key_entries.h"
#include "test_scale.h"
#include "turbo_index_util.h"

using namespace quorvex;
using namespace quorvex::testing_util;

namespace {

// The list sorted stably by its rows' keys, its first `keep` entries, in list order.
std::vector<RowPair> reference_cut(const std::vector<RowPair>& entries, const std::vector<std::string>& keys,
                                   uint64_t keep) {
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t i, size_t j) { return keys[entries[i].a] < keys[entries[j].a]; });
    order.resize(std::min<size_t>(order.size(), keep));
    std::sort(order.begin(), order.end());
    std::vector<RowPair> out;
    for (size_t i : order) out.push_back(entries[i]);
    return out;
}

TEST(SmallestKeyEntries, KeepsTheFirstRowsOfTheStableKeyOrder) {
    std::mt19937_64 rng(77);
    const size_t rounds = scaled_cases(12);
    for (size_t round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const size_t rows = round % 3 == 0 ? 9000 : 1 + rng() % 300;
        std::vector<std::string> keys;
        std::string csv = "id,v\n";
        for (size_t r = 0; r < rows; ++r) {
            keys.push_back("k" + std::to_string(rng() % 100000));
            csv += keys.back() + ",v\n";
        }
        EngineSettings settings = settings_with_key({"id"});
        settings.threads = 1 + rng() % 4;
        LoadedSide side = load_text_side(csv, {"id", "v"}, 1);
        auto index = build_key_index(side, 1, settings, 1, "A ");
        ASSERT_TRUE(index) << index.error().message;
        // Rows in no order, some listed twice (equal keys keep their list order).
        std::vector<RowPair> entries;
        for (size_t r = 0; r < rows; ++r) {
            entries.push_back(RowPair{static_cast<uint32_t>(r), kNoRow});
            if (rng() % 10 == 0) entries.push_back(RowPair{static_cast<uint32_t>(r), static_cast<uint32_t>(r)});
        }
        std::shuffle(entries.begin(), entries.end(), rng);
        for (const uint64_t keep : {uint64_t{1}, uint64_t{3}, uint64_t{1 + rng() % rows}, uint64_t{entries.size()},
                                    uint64_t{entries.size() + 5}}) {
            SCOPED_TRACE("keep " + std::to_string(keep));
            auto kept = keep_smallest_key_entries(entries, keep, side, index->offsets, settings);
            ASSERT_TRUE(kept) << kept.error().message;
            EXPECT_EQ(*kept, reference_cut(entries, keys, keep));
        }
    }
}

}  // namespace
