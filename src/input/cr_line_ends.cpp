// Bare CR line ends: recognised at the start of a text, read as LF.
#include "input/cr_line_ends.h"

#include <algorithm>
#include <new>

#include "input/open_input.h"

namespace quorvex {

namespace {

constexpr uint64_t kFirstSniffBytes = 4096;

// Whether a text that begins with `start` is read as newline-delimited JSON,
// whose quotes stand in strings that never hold a CR.
bool reads_as_json(std::string_view start) { return detect_input_kind(start) == InputKind::Ndjson; }

}  // namespace

LineEndSniff sniff_line_ends(std::string_view start, bool whole) {
    const bool csv_quotes = !reads_as_json(start);
    const size_t first = utf8_bom_length(start);
    bool quoted = false;
    bool one_line = false;  // a line ended by a bare CR has been seen
    for (size_t i = first; i < start.size(); ++i) {
        const char c = start[i];
        if (c == '"' && csv_quotes) {
            quoted = !quoted;
        } else if (c == '\n') {
            // Quoted or not: a text that holds an LF before its second line-ending
            // CR is read as it is (the readers' quoting differs from the toggle
            // on irregular text, never on whether an LF comes first).
            return LineEndSniff::AsItIs;
        } else if (c == '\r' && !quoted) {
            if (i + 1 == start.size() && !whole) return LineEndSniff::NeedsMore;
            if (i + 1 < start.size() && start[i + 1] == '\n') return LineEndSniff::AsItIs;
            if (i == first) return LineEndSniff::AsItIs;  // an empty first line
            if (one_line) return LineEndSniff::BareCr;
            one_line = true;
        }
    }
    if (!whole) return LineEndSniff::NeedsMore;
    return one_line ? LineEndSniff::BareCr : LineEndSniff::AsItIs;
}

Result<bool> has_bare_cr_line_ends(const std::function<Result<std::string_view>(uint64_t)>& start_of) {
    for (uint64_t n = kFirstSniffBytes;; n = std::min(n * 4, kLineEndSniffLimit)) {
        const std::string_view start = TRY(start_of(n));
        const LineEndSniff sniff = sniff_line_ends(start, start.size() < n);
        if (sniff != LineEndSniff::NeedsMore) return sniff == LineEndSniff::BareCr;
        if (n >= kLineEndSniffLimit) return false;
    }
}

void bare_crs_to_line_feeds(char* bytes, uint64_t n, bool csv_quotes, bool& quoted) {
    if (!csv_quotes) {
        std::replace(bytes, bytes + n, '\r', '\n');
        return;
    }
    for (uint64_t i = 0; i < n; ++i) {
        if (bytes[i] == '"') {
            quoted = !quoted;
        } else if (bytes[i] == '\r' && !quoted) {
            bytes[i] = '\n';
        }
    }
}

Result<uint64_t> BareCrLineEndReader::read(char* out, uint64_t n) {
    const uint64_t got = TRY(inner_->read(out, n));
    bare_crs_to_line_feeds(out, got, csv_quotes_, quoted_);
    return got;
}

Result<std::unique_ptr<ByteReader>> read_line_ends_as_line_feeds(std::unique_ptr<PeekingByteReader> text) {
    const bool bare_cr = TRY(has_bare_cr_line_ends([&](uint64_t n) { return text->peek(n); }));
    if (!bare_cr) return std::unique_ptr<ByteReader>(std::move(text));
    const bool csv_quotes = !reads_as_json(TRY(text->peek(kFirstSniffBytes)));
    try {
        return std::unique_ptr<ByteReader>(std::make_unique<BareCrLineEndReader>(std::move(text), csv_quotes));
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error("the line-end reader", sizeof(BareCrLineEndReader)));
    }
}

}  // namespace quorvex
