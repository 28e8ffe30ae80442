// The report payload, and the page that carries it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "output/compress.h"
#include "output/payload.h"
#include "output/report_page.h"
#include "report_page_element.h"
#include "payload_decoding.h"
#include "sample_outcomes.h"

using namespace quorvex;
using namespace quorvex::samples;
using quorvex::testing_util::base64_decode;
using quorvex::testing_util::gunzip;

namespace {

// Every field is set and each of the thirteen counts gets a different value, so a count written
// under the wrong name changes the byte-for-byte document. The added row holds a quote, a tab, the
// control byte 0x01 and a null, so it exercises JSON string escaping and null cells in one row.
CompareOutcome small_outcome() {
    CompareOutcome o;
    // The first four lists fill the key, compared and only-in lists of "meta", and the trailing 4
    // and 3 come out as "a_cols" and "b_cols" in the expected document.
    o.contract = {{"id"}, {"v", "w"}, {"x"}, {}, 4, 3};
    o.file_a = {"a.csv", "/d/a.csv", 10};
    o.file_b = {"b.csv", "/d/b.csv", 20};
    o.engine = "turbo";
    o.generated = "2024-05-01T14:03:59+02:00";
    o.seconds = 2.5;
    o.columns = {{"v", 1, 0, 0}, {"w", 1, 1, 0}};
    // One changed row with key "1" and one change at column index 1, from "x" to null; it is
    // written as [["1",[[1,"x",null]]]].
    o.changed = {{"id"}, {changed_row({"1"}, {change(1, "x", std::nullopt)})}, false};
    o.added = {{"id", "v", "w"}, {text_row({"2", "a\"b\t\x01", std::nullopt})}, false};
    o.removed = {{"id", "v", "w"}, {}, false};
    // The truncated flag is true here and false on dup_b, so the document shows that each table
    // carries its own flag.
    o.dup_a = {{"id", "count"}, {dup_row({"1"}, 2)}, true};
    o.dup_b = {{"id", "count"}, {}, false};
    o.counts = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    return o;
}

// A build failure is reported through EXPECT with its message, and an empty string is returned so
// the caller's comparison fails instead of dereferencing an error.
std::string payload_of(const CompareOutcome& o) {
    auto p = build_report_payload(o);
    EXPECT_TRUE(p.has_value()) << p.error().message;
    return p ? *p : std::string();
}

// The page's one payload element.
report_page::ScriptElement embedded_payload(const std::string& page) {
    std::optional<report_page::ScriptElement> payload = report_page::script_element(page, "payload");
    EXPECT_TRUE(payload.has_value()) << "no payload element";
    if (!payload) return {};
    EXPECT_FALSE(report_page::script_element(payload->after, "payload").has_value()) << "two payload elements";
    return *payload;
}

// Undoes the script-safe forms; both are plain JSON escapes for the same text.
std::string unescape_script_safe(std::string text) {
    // Each match is replaced and the search resumes just past the inserted text, so replaced text
    // is never scanned again. For "x<\/y" the match is at 1 and becomes "x</y", and the next
    // search starts at 3.
    for (auto [from, to] : {std::pair<std::string, std::string>{"<\\/", "</"}, {"\\u003c", "<"}}) {
        for (size_t i = text.find(from); i != std::string::npos; i = text.find(from, i + to.size()))
            text.replace(i, from.size(), to);
    }
    return text;
}

}  // namespace

// The expected text also pins the default options: max_rows 50000, "utf-8", "auto", and null for
// an unset delimiter, threads and export_dir. Any change of key order, spacing or number form
// fails this test.
TEST(ReportPayload, WholeDocumentByteForByte) {
    EXPECT_EQ(
        payload_of(small_outcome()),
        R"({"meta":{"key":["id"],"compared":["v","w"],"only_in_a":["x"],"only_in_b":[],"not_compared":[],)"
        R"("a_cols":4,"b_cols":3,)"
        R"("a":{"name":"a.csv","path":"/d/a.csv","size":10},"b":{"name":"b.csv","path":"/d/b.csv","size":20},)"
        R"("engine":"turbo","seconds":2.5,"generated":"2024-05-01T14:03:59+02:00",)"
        R"("options":{"trim":false,"ignore_case":false,"empty_is_null":false,"tolerance":0.0,"numeric":false,)"
        R"("rel_tolerance":0.0,"column_tolerances":{},"column_rel_tolerances":{},"max_rows":50000,)"
        R"("delimiter":null,"encoding":"utf-8","engine":"auto","threads":null,"export_dir":null}},)"
        R"("counts":{"a_rows":1,"b_rows":2,"a_keys":3,"b_keys":4,"matched":5,"unchanged":6,"changed":7,)"
        R"("added":8,"removed":9,"a_dup_keys":10,"a_dup_rows":11,"b_dup_keys":12,"b_dup_rows":13},)"
        R"("columns":[{"name":"v","changed":1,"blanked":0,"filled":0},{"name":"w","changed":1,"blanked":1,"filled":0}],)"
        R"("read_notes":[],)"
        R"("changed":{"cols":["id"],"extra":[],"row_cols":["v","w"],"rows":[["1",[[1,"x",null]]]],"truncated":false},)"
        R"("added":{"cols":["id","v","w"],"extra":[],"rows":[["2","a\"b\t\u0001",null]],"truncated":false},)"
        R"("removed":{"cols":["id","v","w"],"extra":[],"rows":[],"truncated":false},)"
        R"("dup_a":{"cols":["id","count"],"rows":[["1",2]],"truncated":true},)"
        R"("dup_b":{"cols":["id","count"],"rows":[],"truncated":false}})");
}

// With no compared columns, "columns" and "row_cols" must still be written as empty arrays, not
// left out.
TEST(ReportPayload, IdenticalInputsWithoutComparedColumns) {
    std::string p = payload_of(identical_outcome());
    EXPECT_NE(
        p.find(
            R"("columns":[],"read_notes":[],"changed":{"cols":["id"],"extra":[],"row_cols":[],"rows":[],"truncated":false})"),
        std::string::npos)
        << p;
    EXPECT_NE(p.find(R"("compared":[])"), std::string::npos);
}

// Each case changes one option on a fresh outcome and searches for a fragment. A trailing comma or
// brace in the wanted text pins where the key sits; export_dir is last in "options", so it is
// followed by "}".
TEST(ReportPayload, OptionForms) {
    struct Case {
        void (*set)(ReportOptions&);
        std::string want;
    };
    const std::vector<Case> cases = {
        {[](ReportOptions& s) { s.delimiter = U'\t'; }, R"("delimiter":"\t")"},
        {[](ReportOptions& s) { s.delimiter = U';'; }, R"("delimiter":";")"},
        {[](ReportOptions& s) { s.delimiter = U'§'; }, "\"delimiter\":\"§\""},
        {[](ReportOptions& s) { s.threads = 8; }, R"("threads":8,)"},
        {[](ReportOptions& s) { s.export_dir = "out/dir"; }, R"("export_dir":"out/dir"})"},
        {[](ReportOptions& s) { s.tolerance = 0.5; }, R"("tolerance":0.5,)"},
        {[](ReportOptions& s) { s.tolerance = 1e-9; }, R"("tolerance":1e-9,)"},
        {[](ReportOptions& s) { s.tolerance = std::numeric_limits<double>::infinity(); }, R"("tolerance":null,)"},
        {[](ReportOptions& s) { s.trim = s.ignore_case = s.empty_is_null = true; },
         R"("trim":true,"ignore_case":true,"empty_is_null":true,)"},
        {[](ReportOptions& s) {
             s.engine = "sortmerge";
             s.encoding = "latin1";
         },
         R"("encoding":"latin1","engine":"sortmerge",)"},
    };
    for (const auto& c : cases) {
        CompareOutcome o = small_outcome();
        c.set(o.options);
        std::string p = payload_of(o);
        EXPECT_NE(p.find(c.want), std::string::npos) << c.want << "\n" << p;
    }
}

TEST(ReportPayload, SecondsAsFloat) {
    // Seconds always carry a fractional part, so 2.0 is written "2.0" and 0 is written "0.0",
    // never "2" or "0".
    for (auto [seconds, want] : {std::pair<double, std::string>{2.0, "2.0"}, {1.234, "1.234"}, {0, "0.0"}}) {
        CompareOutcome o = small_outcome();
        o.seconds = seconds;
        EXPECT_NE(payload_of(o).find("\"seconds\":" + want + ","), std::string::npos) << want;
    }
}

// A duplicate count of -5 stays a signed integer and a null key cell becomes null. The two changes
// come out in the order given, index 0 before 3, and the empty text "" stays apart from null.
TEST(ReportPayload, CountCellsMayBeNegativeAndChangesKeepTheirOrder) {
    CompareOutcome o = small_outcome();
    o.dup_b.rows = {dup_row({std::nullopt}, -5)};
    o.changed.rows = {changed_row({"k", std::nullopt}, {change(0, std::nullopt, "b"), change(3, "a", "")})};
    std::string p = payload_of(o);
    EXPECT_NE(p.find(R"("rows":[[null,-5]])"), std::string::npos) << p;
    EXPECT_NE(p.find(R"([["k",null,[[0,null,"b"],[3,"a",""]]]])"), std::string::npos) << p;
}

// ---- the page ----

TEST(ReportPage, TemplateHoldsEachSlotOnce) {
    std::string_view t = report_template();
    for (std::string_view marker : {"__TITLE__", "__MODE__", "__PAYLOAD__"}) {
        // A second find starting at at + 1 must fail, which proves each marker occurs exactly
        // once.
        size_t at = t.find(marker);
        ASSERT_NE(at, std::string_view::npos) << marker;
        EXPECT_EQ(t.find(marker, at + 1), std::string_view::npos) << marker;
    }
    EXPECT_NE(t.find("<title>__TITLE__</title>"), std::string_view::npos);
    EXPECT_NE(t.find("<script id=\"payload\" type=\"application/__MODE__\">__PAYLOAD__</script>"),
              std::string_view::npos);
    EXPECT_TRUE(t.starts_with("<!DOCTYPE html>"));
    // Self-contained: nothing is fetched.
    for (std::string_view outside : {"http:", "https:", "@import", "src=\""})
        EXPECT_EQ(t.find(outside), std::string_view::npos) << outside;
}

TEST(ReportPage, GzipModeDecodesToThePayload) {
    // In gzip mode the element text is base64, and it decodes to one gzip member whose inflated
    // text is the payload exactly.
    CompareOutcome o = basic_outcome();
    auto page = render_report_html(o, true);
    ASSERT_TRUE(page) << page.error().message;
    report_page::ScriptElement e = embedded_payload(*page);
    EXPECT_EQ(e.type, "application/gzip");
    auto member = base64_decode(e.text);
    ASSERT_TRUE(member);
    // A gzip member needs at least a ten-byte header and an eight-byte trailer holding the CRC-32
    // and the length.
    ASSERT_GE(member->size(), 18u);
    EXPECT_EQ(member->substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10));
    auto json = gunzip(*member);
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, payload_of(o));
    // The title is the two file names joined by " vs ".
    EXPECT_NE(page->find("<title>customers_2024-01.csv vs customers_2024-02.csv</title>"), std::string::npos);
}

TEST(ReportPage, GzipModeAboveOneBlock) {
    CompareOutcome o = large_outcome(4000);
    std::string payload = payload_of(o);
    // More than three blocks of payload, so the compressed member spans several blocks and must
    // still inflate to the same text.
    ASSERT_GT(payload.size(), kPayloadBlockBytes * 3);
    auto page = render_report_html(o, true);
    ASSERT_TRUE(page) << page.error().message;
    auto member = base64_decode(embedded_payload(*page).text);
    ASSERT_TRUE(member);
    EXPECT_EQ(gunzip(*member), payload);
}

TEST(ReportPage, JsonModeCannotCloseOrEscapeTheScriptElement) {
    CompareOutcome o = small_outcome();
    // Each hostile text goes into both the key and a value cell. "a<!-" is not a full comment
    // opener, so it must pass through unchanged.
    const std::vector<std::string> hostile = {"</script>", "<!--<script>", "</SCRIPT><!--", "<<//", "a<!-", "<!--"};
    o.added.rows.clear();
    for (const auto& h : hostile) o.added.rows.push_back(text_row({h, h, std::nullopt}));
    auto page = render_report_html(o, false);
    ASSERT_TRUE(page) << page.error().message;
    report_page::ScriptElement e = embedded_payload(*page);
    EXPECT_EQ(e.type, "application/json");
    EXPECT_EQ(e.text.find("</"), std::string::npos);
    EXPECT_EQ(e.text.find("<!--"), std::string::npos);
    EXPECT_NE(e.text.find(R"(<\/script>)"), std::string::npos);
    EXPECT_NE(e.text.find(R"(\u003c!--<script>)"), std::string::npos);
    EXPECT_NE(e.text.find("a<!-"), std::string::npos);  // not a comment opener: left alone
    // Undoing the two escapes gives back the payload exactly, which shows the escapes are the only
    // change made to the JSON.
    EXPECT_EQ(unescape_script_safe(e.text), payload_of(o));
}

TEST(ReportPage, ScriptSafeFormHandlesEdges) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"<", "<"},
        {"</", "<\\/"},
        {"<!--", "\\u003c!--"},
        {"<!-", "<!-"},
        {"x</y</z", "x<\\/y<\\/z"},
        {"<<!--", "<\\u003c!--"},
        {"<!--</", "\\u003c!--<\\/"},
    };
    for (const auto& [in, want] : cases) {
        auto out = encode_json_payload_for_html(in);
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, want) << in;
    }
    // The lone 0xff byte inside a JSON string is not valid UTF-8, so the encoder refuses it with
    // an error and returns no text.
    auto bad = encode_json_payload_for_html("\"\xff\"");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "the report payload is not UTF-8");
}

TEST(ReportPage, TitleIsEscaped) {
    CompareOutcome o = small_outcome();
    o.file_a.name = "a&b.csv";
    o.file_b.name = "c.csv";
    auto page = render_report_html(o, false);
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("<title>a&amp;b.csv vs c.csv</title>"), std::string::npos);
    // Each of the five HTML-special characters maps to an entity, with the apostrophe written as
    // the numeric &#x27;.
    EXPECT_EQ(escape_html_text("<\"'&>"), "&lt;&quot;&#x27;&amp;&gt;");
}

TEST(ReportPage, FileNamesHoldingSlotMarkersDoNotMoveThePayload) {
    // The file names hold slot markers. Filling must not scan text it has already put in, so the
    // title keeps the marker text and the payload stays in its own slot, in both modes.
    // value_or("") turns a failed decode into a mismatch instead of a crash.
    for (bool compress : {false, true}) {
        CompareOutcome o = small_outcome();
        o.file_a.name = "__PAYLOAD__.csv";
        o.file_b.name = "__MODE__ __TITLE__.csv";
        auto page = render_report_html(o, compress);
        ASSERT_TRUE(page) << page.error().message;
        EXPECT_NE(page->find("<title>__PAYLOAD__.csv vs __MODE__ __TITLE__.csv</title>"), std::string::npos);
        report_page::ScriptElement e = embedded_payload(*page);
        EXPECT_EQ(e.type, compress ? "application/gzip" : "application/json");
        std::string json = compress ? gunzip(*base64_decode(e.text)).value_or("") : unescape_script_safe(e.text);
        EXPECT_EQ(json, payload_of(o));
    }
}

TEST(ReportPage, FillingBySlotPosition) {
    // The arguments are the template, title, mode and payload. Here the title holds the payload
    // marker and the payload holds the title marker, and each slot is still filled once, at its
    // place in the template.
    auto page =
        fill_report_template("<t>__TITLE__</t><m>__MODE__</m><p>__PAYLOAD__</p>", "__PAYLOAD__", "json", "__TITLE__");
    ASSERT_TRUE(page);
    EXPECT_EQ(*page, "<t>__PAYLOAD__</t><m>json</m><p>__TITLE__</p>");
    // A template without a payload slot is refused, even though its title slot could be filled.
    auto none = fill_report_template("<t>__TITLE__</t>", "x", "json", "{}");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "the report template has no payload slot");
}

TEST(ReportPage, NonUtf8CellInJsonModeIsRefused) {
    CompareOutcome o = small_outcome();
    // 0xc3 is a UTF-8 lead byte with no continuation byte after it, so JSON mode refuses the page
    // rather than embedding invalid text.
    o.added.rows = {text_row({"\xc3", "x", "y"})};
    auto page = render_report_html(o, false);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message, "the report payload is not UTF-8");
}
