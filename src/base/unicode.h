// Unicode helpers: UTF-8 checks and repair, White_Space trimming, lower-casing.
// Plain ASCII takes a fast path; ICU handles everything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

bool is_valid_utf8(std::string_view bytes);
// The text shown for `bytes`: each maximal invalid subsequence replaced with
// U+FFFD (valid UTF-8 is copied as it is).
std::string repair_utf8(std::string_view bytes);
// The same repair of an owned text, which is left alone when it is valid.
void repair_utf8_in_place(std::string& text);
void append_utf8(std::string& out, char32_t cp);

// Decodes the scalar value at bytes[pos] of valid UTF-8 and advances pos.
char32_t decode_utf8_at(std::string_view bytes, size_t& pos);
size_t count_chars(std::string_view utf8);
// The first character (invalid UTF-8 reads as U+FFFD); absent for the empty text.
std::optional<char32_t> first_scalar_value(std::string_view text);

bool is_white_space(char32_t cp);
// Removes leading and trailing Unicode White_Space (the text must be valid UTF-8).
std::string_view strip_white_space(std::string_view text);
std::string_view strip_white_space_end(std::string_view text);
// Full default lower-case mapping, final sigma included.
std::string to_lower(std::string_view text);
// The same mapping on bytes that may not be valid UTF-8: every well-formed run is
// lower-cased and every invalid byte is kept as it is, so that two different
// invalid sequences stay different. Repairing the result gives what to_lower
// gives on the repaired input.
std::string to_lower_keeping_invalid(std::string_view bytes);
// ASCII A-Z to a-z only.
std::string ascii_lower(std::string_view text);

}  // namespace quorvex
