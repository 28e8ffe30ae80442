#pragma once
// How many random cases a sampling test tries. The sanitizer builds run the same
// code many times slower, so their CI stages set QUORVEX_TEST_SCALE to a fraction:
// they still see every path the cases reach, on fewer random inputs, while the
// release build tries every case.

#include <algorithm>
#include <cstddef>
#include <cstdlib>

inline double test_scale() {
    const char* text = std::getenv("QUORVEX_TEST_SCALE");
    if (text == nullptr || *text == '\0') return 1.0;
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    return (end != text && scale > 0 && scale <= 1) ? scale : 1.0;
}

// `full` cases scaled down, never below one.
inline size_t scaled_cases(size_t full) {
    return std::max<size_t>(1, static_cast<size_t>(static_cast<double>(full) * test_scale()));
}
