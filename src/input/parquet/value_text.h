// Parquet values as text: every typed value is rendered once, when it is decoded,
// into its column's text buffer and named from then on by a field handle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "input/parquet/file_metadata.h"
#include "input/parquet/mapped_text.h"
#include "input/slab.h"

namespace quorvex {

__extension__ typedef __int128 ParquetInt128;

// Byte-array decimals wider than this (after dropping redundant sign bytes) are refused.
inline constexpr size_t kMaxDecimalBytes = 256;

// Scratch appenders: each appends one value's text to `out`.
void append_integer_text(std::string& out, int64_t value);
void append_unsigned_text(std::string& out, uint64_t value);
// Fails when the text would pass the largest field (a scale far beyond the digits).
Status append_decimal_text(std::string& out, ParquetInt128 unscaled, int32_t scale);
// A big-endian two's-complement integer of any width up to kMaxDecimalBytes.
Status append_decimal_bytes_text(std::string& out, std::string_view big_endian, int32_t scale);
// Days since 1970-01-01 (proleptic Gregorian), as YYYY-MM-DD.
void append_date_text(std::string& out, int64_t days);
// "." and the sub-second remainder without trailing zeros; nothing for 0.
void append_fraction_digits(std::string& out, uint64_t remainder, TimeUnit unit);
// A time of day: HH:MM:SS[.fraction]; values outside one day wrap into it.
void append_time_text(std::string& out, int64_t value, TimeUnit unit);
void append_timestamp_text(std::string& out, int64_t value, TimeUnit unit, bool adjusted_to_utc);
// The ECMAScript Number-to-String form of a value given by its shortest digits.
void append_float_text(std::string& out, bool negative, bool is_zero, bool is_nan, bool is_infinite,
                       std::string_view digits, int point);
void append_double_text(std::string& out, double value);
void append_float32_text(std::string& out, float value);

// Direct writers: each writes one value's text at `out`, which has room for at
// least kDirectTextRoom bytes, and returns the end of what it wrote; the text is
// byte for byte that of the appenders above. write_decimal_text and the date and
// timestamp writers return nullptr, writing nothing, for values whose text may not
// fit (a scale beyond kDirectDecimalScale, a year beyond a billion): the
// appenders render those.
inline constexpr size_t kDirectTextRoom = 64;
inline constexpr int32_t kDirectDecimalScale = 30;
char* write_integer_text(char* out, int64_t value);
char* write_unsigned_text(char* out, uint64_t value);
char* write_decimal_text(char* out, int64_t unscaled, int32_t scale);
char* write_date_text(char* out, int64_t days);
char* write_time_text(char* out, int64_t value, TimeUnit unit);
char* write_timestamp_text(char* out, int64_t value, TimeUnit unit, bool adjusted_to_utc);
char* write_double_text(char* out, double value);
char* write_float32_text(char* out, float value);

// How INT32 and INT64 values of a column are rendered.
enum class IntegerRendering : uint8_t { Signed, Unsigned32, Unsigned64, Decimal, Date, Time, Timestamp };
IntegerRendering integer_rendering_of(const ParquetColumnInfo& column);

// INT96 (nanoseconds within the day, then the Julian day) as nanoseconds since 1970.
int64_t int96_to_unix_nanos(const unsigned char bytes[12]);

// Value bytes: a stand-in for the text of a column's values where the text is
// one-to-one with the value, so that two values of one column type have equal
// texts exactly when they have equal value bytes. For INT32 and INT64 values
// rendered as integers, decimals of a scale from 0 to kDirectDecimalScale, dates
// and timestamps (not times of day, which wrap), the number the text shows
// (zigzagged when signed) in little-endian order without its high zero bytes, at
// least one byte; for FLOAT and DOUBLE values their bits, with -0 made 0 and every
// NaN one NaN (each renders as one text). A comparison of two columns of the same
// type that renders only the values it shows reads them so.
bool has_value_bytes(const ParquetColumnInfo& column);
// The text of a value given by its value bytes, as the renderer renders it.
Status append_text_of_value_bytes(std::string& out, std::string_view bytes, const ParquetColumnInfo& column);

// Whether the texts of a column's value bytes are numbers where finite: integers
// and decimals (always finite), floats and doubles (NaN and the infinities are
// not numbers); dates and timestamps never read as numbers.
bool value_bytes_are_numbers(const ParquetColumnInfo& column);
// The number the text of a value given by its value bytes reads as (as
// is_numeric_cell reads it), or NaN or an infinity for a float or double that
// is one: converted directly where that is exactly the parse of the text
// (integers; decimals of at most 2^53 units and a scale of at most 22; doubles,
// whose shortest digits read back as themselves), else the text rendered and
// parsed. Only for a column whose value bytes are numbers.
double number_of_value_bytes(std::string_view bytes, const ParquetColumnInfo& column);

// Renders one column's values into its text buffer. One per column chunk.
class ValueRenderer {
public:
    // Values go to `text`, or to `into` when it is given; as value bytes instead
    // of texts when `value_bytes` is set and the column has them.
    ValueRenderer(const ParquetColumnInfo& column, std::string& text, MappedText* into = nullptr,
                  bool value_bytes = false);

    // INT32 and INT64 values (and DELTA_BINARY_PACKED values of any column).
    Result<FieldHandle> integer(int64_t value);
    // BYTE_ARRAY and FIXED_LEN_BYTE_ARRAY values.
    Result<FieldHandle> bytes(std::string_view value);
    Result<FieldHandle> float32(float value);
    Result<FieldHandle> float64(double value);
    Result<FieldHandle> boolean(bool value);
    Result<FieldHandle> int96(const unsigned char bytes[12]);

    // Appends raw bytes to the text as one field.
    Result<FieldHandle> put(std::string_view rendered);
    // `count` PLAIN values of an INT32, INT64, FLOAT or DOUBLE column, from `p`
    // (which holds them), as value bytes: each a handle in `out`, as integer(),
    // float32() and float64() give them one by one, written in one pass. False,
    // having done nothing, when they are not to be had so (texts wanted, another
    // type, values going to `into`, or more than the text may address).
    Result<bool> plain_value_bytes(const uint8_t* p, uint64_t count, std::vector<FieldHandle>& out);
    const ParquetColumnInfo& column() const { return column_; }
    // Set when a column given value bytes met a value that has none (integers in
    // DELTA_BINARY_PACKED pages of a FLOAT or DOUBLE column), rendered as text.
    bool text_among_value_bytes() const { return text_among_value_bytes_; }
    // INT32 columns wrap delta arithmetic to 32 bits.
    bool is_int32() const { return column_.physical_type == PhysicalType::Int32; }

private:
    using IntegerMode = IntegerRendering;

    // Room in the text for `need` bytes in all, growing it at least twofold.
    Status reserve_text(uint64_t need);

    const ParquetColumnInfo& column_;
    std::string& text_;
    MappedText* into_ = nullptr;
    std::string scratch_;
    IntegerMode mode_;
    bool value_bytes_ = false;
    bool text_among_value_bytes_ = false;
    FieldHandle true_handle_ = kNullHandle;
    FieldHandle false_handle_ = kNullHandle;
};

// The whole-value conveniences: append the value's text to `text` and return its handle.
Result<FieldHandle> render_parquet_integer(std::string& text, int64_t value, const ParquetColumnInfo& column);
Result<FieldHandle> render_parquet_bytes(std::string& text, std::string_view value, RenderKind kind, int32_t scale);

}  // namespace quorvex
