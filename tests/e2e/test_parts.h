// A long test dealt out over a few parts, each its own test (and so its own CTest
// entry, run side by side with the others): part i of n takes the items (rounds,
// cases, fixtures) whose index is i modulo n. A randomised test still draws every
// round from its one seeded generator, in order, and only runs the rounds of its
// part, so each round is the same whichever part runs it and the parts together
// run every round once.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {

struct TestPart {
    size_t index = 0;
    size_t count = 1;

    bool holds(size_t item) const { return item % count == index; }
};

inline void PrintTo(const TestPart& part, std::ostream* out) { *out << part.index + 1 << " of " << part.count; }

inline std::vector<TestPart> test_parts(size_t count) {
    std::vector<TestPart> parts;
    for (size_t i = 0; i < count; ++i) parts.push_back({i, count});
    return parts;
}

// "part3of8": the name a part gives its test.
inline std::string test_part_name(const ::testing::TestParamInfo<TestPart>& info) {
    return "part" + std::to_string(info.param.index + 1) + "of" + std::to_string(info.param.count);
}

}  // namespace e2e

// The parts of a test suite whose fixture is ::testing::TestWithParam<e2e::TestPart>:
// `prefix/suite.test/partIofN` for each of `count` parts.
#define QUORVEX_TEST_PARTS(prefix, suite, count) \
    INSTANTIATE_TEST_SUITE_P(prefix, suite, ::testing::ValuesIn(e2e::test_parts(count)), e2e::test_part_name)
