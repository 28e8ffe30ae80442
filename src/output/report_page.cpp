/*
 * Renders the HTML report: the payload and the changed rows' whole rows are built from the
 * outcome, each passed to compress_payload_base64 in "gzip" mode or escaped for a script element
 * in "json" mode. They then go, with the escaped title and the mode name, into the slots of the
 * compiled template. fill_report_template finds every slot before substituting and writes the
 * pieces in template order. The finished page is checked to be valid UTF-8.
 */
#include "output/report_page.h"

#include <algorithm>
#include <array>

#include "base/alloc.h"
#include "base/unicode.h"
#include "output/compress.h"
#include "output/payload.h"

namespace quorvex {

namespace {
constexpr std::string_view kLabelReport = "the report";
constexpr std::string_view kTitleSlot = "__TITLE__";
constexpr std::string_view kModeSlot = "__MODE__";
constexpr std::string_view kPayloadSlot = "__PAYLOAD__";
constexpr std::string_view kWholeRowsSlot = "__WHOLE_ROWS__";
}  // namespace

std::string_view payload_encoding_name(PayloadEncoding encoding) {
    return encoding == PayloadEncoding::Gzip ? "gzip" : "json";
}

// Escapes the five characters special in HTML text and attribute values; every other byte,
// non-ASCII UTF-8 bytes included, is copied unchanged.
std::string escape_html_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

Result<std::string> encode_json_payload_for_html(std::string_view payload) {
    if (!is_valid_utf8(payload)) return fail("the report payload is not UTF-8");
    std::string out;
    // Reserves the payload's own size up front; a failed reservation returns its labelled error
    // through TRY.
    TRY(try_reserve_more(out, payload.size(), kLabelReportPayload));
    LabelledBufferWriter writer(out, std::string(kLabelReportPayload));
    // '<' stands only inside JSON strings here, where both replacements are
    // valid JSON for the same text.
    size_t run = 0;
    bool ok = true;
    // Every '<' is examined, but only "</" and "<!--" start a replacement; any other '<' stays in
    // the current run.
    for (size_t i = payload.find('<'); i != std::string_view::npos && ok; i = payload.find('<', i + 1)) {
        std::string_view rest = payload.substr(i + 1);
        std::string_view with;
        if (rest.starts_with('/'))
            with = "<\\";  // the '/' follows from the next run
        else if (rest.starts_with("!--"))
            with = "\\u003c";
        else
            continue;
        ok = writer.write(payload.substr(run, i - run)) && writer.write(with);
        run = i + 1;
    }
    // The tail after the last replaced '<', or the whole payload when none matched, is copied
    // last.
    ok = ok && writer.write(payload.substr(run));
    if (!ok) return std::unexpected(writer.take_error());
    return out;
}

Result<std::string> fill_report_template(std::string_view page_template, std::string_view title, std::string_view mode,
                                         std::string_view payload, std::string_view whole_rows) {
    struct Slot {
        size_t at;
        std::string_view marker;
        std::string_view with;
    };
    // Only the payload slot is required; a missing title, mode or whole-rows marker holds npos and
    // is skipped.
    size_t payload_at = page_template.find(kPayloadSlot);
    if (payload_at == std::string_view::npos) return fail("the report template has no payload slot");
    std::array<Slot, 4> slots = {
        Slot{page_template.find(kTitleSlot), kTitleSlot, title}, Slot{page_template.find(kModeSlot), kModeSlot, mode},
        Slot{payload_at, kPayloadSlot, payload}, Slot{page_template.find(kWholeRowsSlot), kWholeRowsSlot, whole_rows}};
    // Sorting by position allows one left-to-right pass, and npos, the largest size_t, sorts
    // missing slots to the end.
    std::sort(slots.begin(), slots.end(), [](const Slot& x, const Slot& y) { return x.at < y.at; });

    // Exact page size: each found marker's length is swapped for its text's, so a 1,000-byte
    // template whose 9-byte "__TITLE__" takes a 20-byte title needs 1,011 bytes.
    uint64_t size = page_template.size();
    for (const Slot& s : slots)
        if (s.at != std::string_view::npos) size = size - s.marker.size() + s.with.size();
    std::string page;
    TRY(try_reserve_more(page, size, kLabelReport));
    size_t from = 0;
    for (const Slot& s : slots) {
        if (s.at == std::string_view::npos) continue;
        page.append(page_template.substr(from, s.at - from));
        page.append(s.with);
        // Only each marker's first occurrence is replaced; copying resumes just past it, so the
        // template between slots is kept as it is.
        from = s.at + s.marker.size();
    }
    page.append(page_template.substr(from));
    return page;
}

Result<std::string> render_report_html(const CompareOutcome& outcome, bool compress) {
    PayloadEncoding encoding = compress ? PayloadEncoding::Gzip : PayloadEncoding::Json;
    // The page's two documents, each in the page's encoding.
    auto encode = [&](Result<std::string> json) -> Result<std::string> {
        // A failed build passes its error through, and both documents are encoded the same way so
        // the page reads them under one mode name.
        if (!json) return std::unexpected(json.error());
        return encoding == PayloadEncoding::Gzip ? compress_payload_base64(*json) : encode_json_payload_for_html(*json);
    };
    std::string encoded = TRY(encode(build_report_payload(outcome)));
    std::string whole_rows = TRY(encode(build_report_whole_rows(outcome)));

    // The title is HTML-escaped before going into its slot; the mode, payload and whole rows go in
    // as given.
    std::string title = escape_html_text(outcome.file_a.name + " vs " + outcome.file_b.name);
    auto page =
        TRY(fill_report_template(report_template(), title, payload_encoding_name(encoding), encoded, whole_rows));
    if (!is_valid_utf8(page)) return fail("the report is not UTF-8");
    return page;
}

}  // namespace quorvex
