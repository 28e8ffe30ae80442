/*
 * Turns cell values into 64-bit codes so that equal values get equal codes. Texts of up to seven
 * bytes are stored exactly, with their length in the top byte. Longer texts are hashed as a
 * polynomial modulo 2^61 − 1 at a random point, and the top bit is set so they never equal a short
 * code. Numeric texts are hashed from their double bits at a second random point, so equal numbers
 * written differently share a code. Raw doubles get an order-free, reversible code made by
 * flipping the sign bit.
 */
#include "engine/pqdiff/value_codes.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "engine/pqdiff/parquet_values.h"

namespace quorvex {

namespace {

__extension__ using u128 = unsigned __int128;

constexpr uint64_t kPrime = (1ull << 61) - 1;  // 2^61 − 1
constexpr uint64_t kLongValue = 1ull << 63;
constexpr uint64_t kSignBit = 1ull << 63;  // of a double's bits

// Since 2^61 ≡ 1 modulo kPrime, folding the high bits onto the low bits reduces x. The sums passed
// in here stay below 2^123, so the first fold fits in 64 bits and the second leaves less than
// kPrime + 3, which one subtraction corrects.
uint64_t reduce(u128 x) {
    uint64_t r = (static_cast<uint64_t>(x) & kPrime) + static_cast<uint64_t>(x >> 61);
    r = (r & kPrime) + (r >> 61);
    return r >= kPrime ? r - kPrime : r;
}

uint64_t multiply(uint64_t a, uint64_t b) { return reduce(static_cast<u128>(a) * b); }

// Two draws of std::random_device are combined into one 64-bit value.
uint64_t random_point() {
    std::random_device device;
    uint64_t x = (static_cast<uint64_t>(device()) << 32) ^ device();
    return x;
}

}  // namespace

uint64_t number_value_code(double number) {
    // Every NaN maps to one fixed code, and both zeros map to the code of +0.
    if (number != number) return 0x7FF8000000000000ull ^ kSignBit;
    if (number == 0) return kSignBit;
    return std::bit_cast<uint64_t>(number) ^ kSignBit;
}

// Undoes number_value_code, so a zero code gives back +0 and the NaN code a NaN.
double number_of_code(uint64_t code) { return std::bit_cast<double>(code ^ kSignBit); }

bool number_codes_equal(uint64_t a, uint64_t b, const NumberRule& rule) {
    const double x = number_of_code(a), y = number_of_code(b);
    // A NaN or infinity never equals anything here, not even the same value on the other side.
    return std::isfinite(x) && std::isfinite(y) && numbers_equal(x, y, rule);
}

ValueCoder::ValueCoder(const ValueRules& rules, uint64_t point) : rules_(rules), normalising_(normalising_mode(rules)) {
    while (point % kPrime < 2) point = random_point();
    powers_[0] = 1;
    for (int k = 1; k <= 4; ++k) powers_[k] = multiply(powers_[k - 1], point % kPrime);
    uint64_t number_point = 0;
    while (number_point % kPrime < 2) number_point = random_point();
    number_powers_[0] = 1;
    for (int k = 1; k <= 3; ++k) number_powers_[k] = multiply(number_powers_[k - 1], number_point % kPrime);
}

ValueCoder::ValueCoder(const ValueRules& rules) : ValueCoder(rules, 0) {}

uint64_t ValueCoder::code_of_text(std::string_view text) const {
    const size_t n = text.size();
    const char* p = text.data();
    // The top byte n + 1 ranges from 1 to 8, so the top bit stays clear, and texts that differ
    // only in trailing zero bytes still differ by length.
    if (n <= 7) {
        uint64_t w = 0;
        std::memcpy(&w, p, n);
        return (static_cast<uint64_t>(n + 1) << 56) | w;
    }
    // The value's pieces: seven bytes each from the first byte on, the last one
    // shorter when the length is not a multiple of seven, each read as a
    // little-endian number (below 2^56). A piece that would reach past the value
    // is read from the value's last eight bytes instead.
    auto piece = [p, n](size_t i) -> uint64_t {
        uint64_t w;
        if (i + 8 <= n) {
            std::memcpy(&w, p + i, 8);
            return w & 0x00FFFFFFFFFFFFFFull;
        }
        // Since n ≥ 8, the last eight bytes are in bounds. For n = 10 and i = 7, bytes 2..9 are
        // read and shifted right by 40 bits, leaving bytes 7..9.
        std::memcpy(&w, p + n - 8, 8);
        return w >> (8 * (8 - (n - i)));
    };
    // Horner's rule over the length and then the pieces, four pieces a step.
    const uint64_t* r = powers_;
    // Starting from n mixes the length in, so texts whose final pieces are zero-padded the same
    // way still differ.
    uint64_t h = n;
    size_t i = 0;
    for (; i + 28 <= n; i += 28) {
        h = reduce(static_cast<u128>(h) * r[4] + static_cast<u128>(piece(i)) * r[3] +
                   static_cast<u128>(piece(i + 7)) * r[2] + static_cast<u128>(piece(i + 14)) * r[1] + piece(i + 21));
    }
    // Rounds the remaining bytes up to whole pieces. For n = 30 the loop consumes 28 bytes, and
    // the 2 left make case 1. For n = 28 nothing is left, and the default case keeps h.
    switch ((n - i + 6) / 7) {
        case 1:
            h = reduce(static_cast<u128>(h) * r[1] + piece(i));
            break;
        case 2:
            h = reduce(static_cast<u128>(h) * r[2] + static_cast<u128>(piece(i)) * r[1] + piece(i + 7));
            break;
        case 3:
            h = reduce(static_cast<u128>(h) * r[3] + static_cast<u128>(piece(i)) * r[2] +
                       static_cast<u128>(piece(i + 7)) * r[1] + piece(i + 14));
            break;
        case 4:
            h = reduce(static_cast<u128>(h) * r[4] + static_cast<u128>(piece(i)) * r[3] +
                       static_cast<u128>(piece(i + 7)) * r[2] + static_cast<u128>(piece(i + 14)) * r[1] +
                       piece(i + 21));
            break;
        default:
            break;
    }
    return kLongValue | h;
}

uint64_t ValueCoder::code_number_or_text(std::string_view value) const {
    // An empty value, or one that normalisation turns into no value, codes as null.
    if (value.empty()) return kNullValueCode;
    std::optional<std::string> normalised;
    std::string_view text = value;
    if (normalising_) {
        normalised = normalize_parquet_value(value, rules_);
        if (!normalised) return kNullValueCode;
        text = *normalised;
    }
    const NumericCell number = is_numeric_cell(text);
    if (!number.numeric) return code_of_text(text);
    // A number read from text is finite; -0 is 0. Its bits in two 32-bit pieces.
    const uint64_t bits = number.value == 0 ? 0 : std::bit_cast<uint64_t>(number.value);
    const uint64_t* q = number_powers_;
    // The constant q[3] term keeps a zero value from coding as the bare kLongValue.
    return kLongValue | reduce(static_cast<u128>(q[3]) + static_cast<u128>(bits & 0xFFFFFFFFu) * q[2] +
                               static_cast<u128>(bits >> 32) * q[1]);
}

uint64_t ValueCoder::code_normalised(std::string_view value) const {
    auto text = normalize_parquet_value(value, rules_);
    return text ? code_of_text(*text) : kNullValueCode;
}

}  // namespace quorvex
