// Text whose lines end with a bare CR (as classic Mac OS wrote them), read as
// text whose lines end with LF.
//
// Every reader of this program ends a line at LF (a CR just before it is
// dropped), so such a text would read as one long line. Instead, a text is read
// through BareCrLineEndReader, which hands over each CR that ends a line as an
// LF, when its first two lines end with bare CRs (CRs that no LF follows), or
// its first line does and the text ends after its second, with no LF before.
// A CR inside a quoted CSV field ends no line. Any other text is read as it is:
// one whose first line ends with an LF or a CR LF, and one whose lone CRs
// before its first LF are ordinary bytes (one at the end of an unquoted field is
// dropped), as they always were; so is a text that begins with a CR (an empty
// first line). In a text read through the reader:
//  - CSV: '"' opens or closes quoting wherever it stands (a doubled quote inside
//    a quoted field closes and opens it again); a CR inside a quoted field is
//    part of the value and kept as it is. A quote inside an unquoted field opens
//    quoting too, so in such a text a field holding quotes must itself be quoted
//    (as every spreadsheet writes it).
//  - NDJSON (judged as open_input.h judges it): a CR cannot stand inside a JSON
//    string, so every CR ends a line.
//  - An LF later in such a text ends a line too; a CR LF pair there reads as a
//    line end and a blank line, which no reader takes for a row.
//
// Only the start of a text is looked at: its first two lines, and no more than
// kLineEndSniffLimit bytes. A text whose line ends that many bytes do not settle
// is read as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "input/byte_reader.h"

namespace quorvex {

// The most bytes of a text's start looked at for its line ends.
inline constexpr uint64_t kLineEndSniffLimit = 4u << 20;

enum class LineEndSniff {
    AsItIs,     // read as it is
    BareCr,     // its lines end with bare CRs
    NeedsMore,  // the bytes end before that is settled
};
// What the first bytes of a text say about its line ends; `whole`: they are all of it.
LineEndSniff sniff_line_ends(std::string_view start, bool whole);

// Whether a text has bare CR line ends, from `start_of(n)`: its first n bytes
// (fewer only when the text is shorter). Asks for more bytes only while its
// line ends are not settled, up to kLineEndSniffLimit. Errors: those of
// `start_of`.
Result<bool> has_bare_cr_line_ends(const std::function<Result<std::string_view>(uint64_t)>& start_of);

// Turns, in place, each CR of `bytes` that ends a line into an LF. `csv_quotes`:
// quotes open and close quoted fields, whose CRs are kept; `quoted` carries
// whether a quoted field is open from one piece of the text to the next.
void bare_crs_to_line_feeds(char* bytes, uint64_t n, bool csv_quotes, bool& quoted);

// The bytes of a text with bare CR line ends, each CR that ends a line read as LF.
class BareCrLineEndReader final : public ByteReader {
public:
    BareCrLineEndReader(std::unique_ptr<ByteReader> inner, bool csv_quotes)
        : inner_(std::move(inner)), csv_quotes_(csv_quotes) {}
    Result<uint64_t> read(char* out, uint64_t n) override;

private:
    std::unique_ptr<ByteReader> inner_;
    bool csv_quotes_;
    bool quoted_ = false;  // inside a quoted CSV field
};

// `text` as it is, or, when its start shows bare CR line ends, read through a
// BareCrLineEndReader. Errors: those of peeking at the start of `text`.
Result<std::unique_ptr<ByteReader>> read_line_ends_as_line_feeds(std::unique_ptr<PeekingByteReader> text);

}  // namespace quorvex
