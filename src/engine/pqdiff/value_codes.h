// Value codes: one 64-bit word per cell that stands for the cell's value under the
// run's rules, so that two cells compare as two words wherever they lie.
//
// A null-like cell (null, empty, or normalised to null) codes as 0. A value of at
// most seven bytes (after normalising, when the run normalises) codes as its bytes
// and its length: equal codes mean equal values, exactly. A longer value codes as
// a polynomial hash of its bytes and length over the prime field of 2^61 − 1, at a
// point drawn at random for each run: two different values of n bytes share a code
// with a probability of at most (n / 7 + 2) / 2^61, whatever the values, so that
// no input can be built to make two different cells compare equal.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/value_rules.h"

namespace quorvex {

inline constexpr uint64_t kNullValueCode = 0;

// The code of a column's value as a number, for columns whose numbers compare by
// value: the number's bits, every NaN one NaN and -0 made 0, with the sign bit
// turned over so that no number codes as null. Equal codes are equal numbers;
// two codes that differ stand for numbers compared under the column's rule
// (number_codes_equal), or for a NaN or an infinity, which never reads as a number.
uint64_t number_value_code(double number);
// Whether the values of two number codes that differ are equal under `rule`: both
// finite, and equal within its tolerances.
bool number_codes_equal(uint64_t a, uint64_t b, const NumberRule& rule);
// The number a code stands for.
double number_of_code(uint64_t code);

class ValueCoder {
public:
    // `point` is reduced into the field; 0 and 1 draw a random point instead.
    ValueCoder(const ValueRules& rules, uint64_t point);
    explicit ValueCoder(const ValueRules& rules);

    // The code of raw Parquet bytes (none for null) under the run's rules.
    uint64_t code(std::optional<std::string_view> value) const {
        if (!value || value->empty()) return kNullValueCode;
        return normalising_ ? code_normalised(*value) : code_of_text(*value);
    }
    // The code of a text that is not null, as it stands.
    uint64_t code_of_text(std::string_view text) const;
    // The code of raw bytes of a column of texts whose numbers compare exactly by
    // value: as code() gives, but a value whose text reads as a number codes as
    // that number, so that every way of writing one number has one code. A
    // number's code is its bits' polynomial at a second random point, with the mark
    // of a long value: it stands for no text but by a chance of about 2^-60.
    uint64_t code_number_or_text(std::string_view value) const;

private:
    uint64_t code_normalised(std::string_view value) const;

    ValueRules rules_;
    bool normalising_ = false;
    uint64_t powers_[5] = {};         // the point's powers 0 to 4
    uint64_t number_powers_[4] = {};  // the second point's powers 0 to 3
};

}  // namespace quorvex
