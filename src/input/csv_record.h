// Reading a CSV input record by record, for the engines that keep rows of their
// own (the native engine, the sort-merge engine) instead of mapping the input.
//
// The records come from libcsv, configured as this program reads CSV:
//   delimiter    the forced one, else the one detected from the first line
//   quote        '"'; a field that begins with it is quoted, and a doubled quote
//                inside a quoted field stands for one quote
//   header row   the first record is the header, never returned as data
//   records      any number of fields; they end at a line feed
//   spaces       kept (no trimming); no escape character, no comment lines
//   fields       raw bytes (no UTF-8 check); the header is read as text
// and read through an 8 KiB buffer.
//
// Irregular text is read exactly as the mapped readers of open_input.h and
// row_scan.h read it (the grammar is written out in csv_field.h), so that every
// engine sees the same cells:
//  - a UTF-8 byte-order mark at the very start of the file is not part of it;
//  - the first line is the header even when it is blank (then the file has no
//    header row); later blank lines (LF or CR LF) are no records;
//  - a lone CR is an ordinary byte; one CR at the end of an unquoted field is
//    dropped, so CR LF ends a record like LF;
//  - a quote inside an unquoted field is an ordinary byte;
//  - bytes between a closing quote and the next delimiter or line feed are dropped;
//  - a quoted field still open at the end of the file ends one byte before it
//    (what is usually its final line feed).
//
// Usage:
//     auto reader = TRY(open_csv_reader(path, settings.delimiter));
//     CsvRecord record;
//     while (TRY(reader.next_record(record))) {
//         for (uint64_t i = 0; i < record.size(); ++i) use(record.field(i));
//     }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "input/read_notes.h"

namespace quorvex {

// One record: its fields as raw bytes. Valid until the reader that filled it
// reads on.
class CsvRecord {
public:
    uint64_t size() const { return count_; }
    std::string_view field(uint64_t i) const {
        check_invariant(i < count_, "a CSV field past the end of its record");
        uint64_t start = i == 0 ? start_ : ends_[i - 1];
        return {bytes_ + start, static_cast<size_t>(ends_[i] - start)};
    }

private:
    friend class CsvFileReader;
    const char* bytes_ = nullptr;
    const uint64_t* ends_ = nullptr;  // the end offset of each field in bytes_
    uint64_t start_ = 0;              // where the first field starts
    uint64_t count_ = 0;
};

struct CsvReadState;

// A CSV file open for reading, positioned after its header row. Holds the file
// open until it goes.
class CsvFileReader {
public:
    CsvFileReader(CsvFileReader&&) noexcept;
    CsvFileReader& operator=(CsvFileReader&&) noexcept;
    ~CsvFileReader();

    const std::string& path() const;
    char delimiter() const;
    // The header row's fields as raw bytes; absent when the file has no header
    // row (it is empty, or its first line is blank).
    const std::optional<std::vector<std::string>>& header_fields() const;
    // Reads the next data record into `record`; false at the end of the file.
    // Errors: "cannot read {}: {}", and the out-of-memory error for a record
    // that cannot be held.
    Result<bool> next_record(CsvRecord& record);
    // What the records read so far met (read_notes.h), with physical lines: rows
    // whose field count is not the header's, rows that are not valid UTF-8.
    // Errors: those of open_input, which finds the lines.
    Result<InputReadNotes> notes_at_lines() const;

private:
    friend Result<CsvFileReader> open_csv_reader(const std::string& path, std::optional<char32_t> delimiter);
    explicit CsvFileReader(std::unique_ptr<CsvReadState> state);
    std::unique_ptr<CsvReadState> state_;
};

// Opens the input's text (input_text.h: the file itself, or what a compressed
// file, a stream or another encoding decodes to) and reads its header row.
// `delimiter` is the --delimiter setting (absent: detect it from the first line).
// Errors: those of open_input_text, "cannot read {}: {}", "--delimiter must be an
// ASCII character, got {}", "--delimiter cannot be a double quote, a carriage
// return or a line feed".
Result<CsvFileReader> open_csv_reader(const std::string& path, std::optional<char32_t> delimiter);

// The header's column names, in file order. Besides the errors of
// open_csv_reader: "file has no header row: {}" for an empty file, a blank first
// line and a header that is not valid UTF-8.
Result<std::vector<std::string>> read_csv_header(const std::string& path, std::optional<char32_t> delimiter);

// The delimiter detected from one line: the most frequent of ',', ';', TAB and
// '|' before its first LF, ties going to the earlier of them, ',' when none
// occurs (the rule of detect_delimiter in open_input.h).
char sniff_delimiter_in_line(std::string_view line);

}  // namespace quorvex
