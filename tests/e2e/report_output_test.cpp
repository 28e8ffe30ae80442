// The files and lines `quorvex compare` writes: the report's name and path, the
// "Report:" line, the payload in both modes (decoded here with zlib and read with a
// small JSON reader of our own), the --json summary, --summary, write failures and
// the exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "harness.h"
#include "payload_decoding.h"
#include "report_page_element.h"

using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::RunResult;
using e2e::TempDir;
namespace fs = std::filesystem;

namespace {

// ---- a small JSON reader: numbers keep their text, objects their member order ----

struct Json {
    // The six JSON kinds; which of the other fields carry meaning depends on the kind: `flag` for
    // Bool, `text` for Number and String, `items` for Array, `members` for Object.
    enum class Kind { Null, Bool, Number, String, Array, Object };
    // A default-constructed value is Null, which is also what the reader returns for the literal
    // null without touching any other field.
    Kind kind = Kind::Null;
    bool flag = false;
    std::string text;  // a number's digits as written, or a string's value
    // An array's elements, in the order the text gave them.
    std::vector<Json> items;
    // An object's members as name and value pairs, kept in text order and with duplicate names
    // kept as separate entries, so comparisons and `names()` see the order the writer used.
    std::vector<std::pair<std::string, Json>> members;

    // The defaulted comparison checks every field, member order included, so two objects with the
    // same members in a different order are unequal; callers pass both sides through `sorted`
    // first when order should not count.
    bool operator==(const Json&) const = default;

    // A linear search that returns the first member with this name; with no such member it throws,
    // which fails the calling test rather than yielding a default value.
    const Json& at(std::string_view name) const {
        for (const auto& [k, v] : members)
            if (k == name) return v;
        throw std::runtime_error("no member " + std::string(name));
    }
    bool has(std::string_view name) const {
        return std::any_of(members.begin(), members.end(), [&](const auto& m) { return m.first == name; });
    }
    // Removes every member with this name, not just the first, and does nothing when there is
    // none.
    void erase(std::string_view name) {
        std::erase_if(members, [&](const auto& m) { return m.first == name; });
    }
    // Only a Number is accepted; its digits are handed to `std::stoll`, so this is meant for
    // integer counts such as "13", not for fractions or exponents.
    int64_t integer() const {
        if (kind != Kind::Number) throw std::runtime_error("not a number");
        return std::stoll(text);
    }
    // Member names in text order, used by the tests to check the exact order the writer emits.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& m : members) out.push_back(m.first);
        return out;
    }
};

// A recursive-descent reader over a borrowed view: `i_` is the only state and moves forward as
// each piece of text is consumed; every error throws `std::runtime_error` with the byte offset
// reached.
class JsonReader {
public:
    // Only the view is stored, so the text must outlive the reader; `parse_json` keeps both within
    // one call.
    explicit JsonReader(std::string_view text) : s_(text) {}

    // Reads one value and then allows only trailing whitespace, so "1 2" or "{}x" fails instead of
    // silently ignoring the rest.
    Json document() {
        Json v = value();
        space();
        if (i_ != s_.size()) fail("text after the value");
        return v;
    }

private:
    // The message carries `i_` at the point of failure, for example "bad JSON at byte 7: expected
    // :".
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("bad JSON at byte " + std::to_string(i_) + ": " + what);
    }
    // Skips exactly the four JSON whitespace characters and nothing else.
    void space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    }
    // Skips whitespace first and consumes `c` only when it is next, so callers can probe for an
    // optional ',' or closing bracket.
    bool take(char c) {
        space();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c)) fail(std::string("expected ") + c);
    }
    bool word(std::string_view w) {
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }
    // Dispatches on the first non-space byte: braces and brackets recurse, a quote reads a string,
    // the three literals are matched by `word`, and anything else must be a number.
    Json value() {
        space();
        if (i_ >= s_.size()) fail("end of text");
        Json v;
        char c = s_[i_];
        if (c == '{') {
            v.kind = Json::Kind::Object;
            ++i_;
            // An empty object "{}" returns at once; otherwise each pass below reads a name, a
            // colon and a value, looping while a comma follows.
            if (take('}')) return v;
            do {
                // `string()` does not skip whitespace itself, so the space before each member name
                // is consumed here.
                space();
                std::string name = string();
                expect(':');
                v.members.emplace_back(std::move(name), value());
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            v.kind = Json::Kind::Array;
            ++i_;
            // "[]" returns an empty array; a trailing comma such as "[1,]" fails, because
            // `value()` then meets ']'.
            if (take(']')) return v;
            do v.items.push_back(value());
            while (take(','));
            expect(']');
        } else if (c == '"') {
            v.kind = Json::Kind::String;
            v.text = string();
        } else if (word("null")) {
        } else if (word("true")) {
            v.kind = Json::Kind::Bool;
            v.flag = true;
        } else if (word("false")) {
            v.kind = Json::Kind::Bool;
        } else {
            // The strict JSON number grammar: no leading '+', no leading zeros such as "01", and
            // digits required after '.' and after an exponent sign.
            static const std::regex number(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?)");
            // Takes the longest run of characters that may appear in a number, then checks it as a
            // whole, so "1.2.3" or "--1" is rejected instead of being read only in part; for
            // "-12.5e3," the token is "-12.5e3".
            size_t end = s_.find_first_not_of("-+.eE0123456789", i_);
            std::string token(s_.substr(i_, end == std::string_view::npos ? std::string_view::npos : end - i_));
            if (!std::regex_match(token, number)) fail("not a value");
            // The token is kept as written, so "1.0" and "1" stay distinct and no precision is
            // lost, which lets `pretty` reproduce the text exactly.
            v.kind = Json::Kind::Number;
            v.text = token;
            i_ += token.size();
        }
        return v;
    }
    unsigned hex4() {
        if (i_ + 4 > s_.size()) fail("short \\u escape");
        unsigned n = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s_[i_++];
            n <<= 4;
            if (c >= '0' && c <= '9')
                n |= c - '0';
            else if (c >= 'a' && c <= 'f')
                n |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                n |= c - 'A' + 10;
            else
                fail("bad \\u escape");
        }
        return n;
    }
    // Reads a quoted string starting at the opening quote and decodes its escapes into UTF-8
    // bytes; other bytes, including non-ASCII ones, are copied unchanged.
    std::string string() {
        if (i_ >= s_.size() || s_[i_] != '"') fail("expected a string");
        ++i_;
        std::string out;
        for (;;) {
            if (i_ >= s_.size()) fail("unterminated string");
            char c = s_[i_++];
            if (c == '"') return out;
            // JSON forbids raw control bytes below 0x20 inside strings, so a literal line feed
            // must appear as the escape \n.
            if (static_cast<unsigned char>(c) < 0x20) fail("raw control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) fail("unterminated escape");
            switch (char e = s_[i_++]) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    unsigned cp = hex4();
                    if (cp >= 0xD800 && cp < 0xDC00) {
                        if (!word("\\u")) fail("lone high surrogate");
                        unsigned low = hex4();
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    quorvex::append_utf8(out, cp);
                    break;
                }
                default:
                    fail("unknown escape");
            }
        }
    }

    // A view into the caller's text and the offset of the next unread byte.
    std::string_view s_;
    size_t i_ = 0;
};

// Parses a whole document, throwing on any malformed input, which fails the test that called it.
Json parse_json(std::string_view text) { return JsonReader(text).document(); }

// Objects with their members in byte order, at every depth.
Json sorted(Json v) {
    // Recurses into array elements and member values first, so nested objects are ordered too.
    for (auto& item : v.items) item = sorted(std::move(item));
    for (auto& m : v.members) m.second = sorted(std::move(m.second));
    // Orders members by name using `std::string` comparison, which compares bytes as unsigned
    // values, so "columns" sorts before "counts" and "meta".
    std::sort(v.members.begin(), v.members.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    return v;
}

// The inverse of `JsonReader::string` for the escapes the reader knows; other bytes, including
// UTF-8 sequences, are written unchanged.
std::string json_quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// Two-space indentation, one member per line, empty containers as [] and {}.
std::string pretty(const Json& v, size_t indent = 0) {
    // `pad` indents the closing bracket at this depth and `inner` indents each element one level
    // deeper.
    std::string pad(indent, ' '), inner(indent + 2, ' ');
    switch (v.kind) {
        case Json::Kind::Null:
            return "null";
        case Json::Kind::Bool:
            return v.flag ? "true" : "false";
        case Json::Kind::Number:
            return v.text;
        case Json::Kind::String:
            return json_quoted(v.text);
        case Json::Kind::Array: {
            // Empty containers stay on one line as "[]" and "{}", as the summary writer prints
            // them.
            if (v.items.empty()) return "[]";
            std::string out = "[\n";
            for (size_t k = 0; k < v.items.size(); ++k)
                out += inner + pretty(v.items[k], indent + 2) + (k + 1 < v.items.size() ? ",\n" : "\n");
            return out + pad + "]";
        }
        case Json::Kind::Object: {
            if (v.members.empty()) return "{}";
            std::string out = "{\n";
            for (size_t k = 0; k < v.members.size(); ++k)
                out += inner + json_quoted(v.members[k].first) + ": " + pretty(v.members[k].second, indent + 2) +
                       (k + 1 < v.members.size() ? ",\n" : "\n");
            return out + pad + "}";
        }
    }
    // Reached only if `kind` holds a value outside the enum; every named kind returns inside the
    // switch.
    return "";
}

// ---- the page's payload ----

// The page's payload element; throws without one.
report_page::ScriptElement extract_payload(const std::string& page) {
    // Finds the script element with the id "payload" and exposes its type attribute, its text and
    // the page text after it.
    std::optional<report_page::ScriptElement> payload = report_page::script_element(page, "payload");
    if (!payload) throw std::runtime_error("no payload element, or an unclosed one");
    return *payload;
}

// The payload's gzip member from its base64 text, and the member inflated: a
// report whose payload does not decode fails the test that reads it.
std::string base64_decode(std::string_view text) {
    // Wraps the shared test helper, turning its empty result into an exception so a malformed
    // payload fails the test with a clear message.
    std::optional<std::string> bytes = quorvex::testing_util::base64_decode(text);
    if (!bytes) throw std::runtime_error("the payload is not base64");
    return *bytes;
}

std::string gunzip(const std::string& member) {
    std::optional<std::string> text = quorvex::testing_util::gunzip(member);
    // Fails unless the bytes inflate as one complete gzip member.
    if (!text) throw std::runtime_error("the payload is not one whole gzip member");
    return *text;
}

// The JSON text of a page's payload, whichever its mode.
std::string payload_json(const std::string& page) {
    // Plain mode carries the JSON as the element's text; gzip mode carries it as Base64 of a gzip
    // member, which is decoded and then inflated.
    report_page::ScriptElement p = extract_payload(page);
    if (p.type == "application/json") return p.text;
    if (p.type != "application/gzip") throw std::runtime_error("unknown type " + p.type);
    return gunzip(base64_decode(p.text));
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The payload text without its "seconds":...,"generated":"..." members.
std::string strip_time_and_seconds(std::string text) {
    // Relies on "seconds" coming before "generated" with only a comma between their values, as the
    // writer emits them; the cut runs from the "seconds" name up to the closing quote of the time.
    size_t from = text.find("\"seconds\":");
    size_t generated = text.find(",\"generated\":\"", from);
    if (from == std::string::npos || generated == std::string::npos) throw std::runtime_error("no seconds or time");
    // The search starts 14 bytes past the comma, which is the length of the pattern found above,
    // so the first quote found closes the time value.
    size_t end = text.find('"', generated + 14);
    // For `"seconds":0.12,"generated":"T"}` this leaves just `}`; the comma before "seconds"
    // stays, so both sides cut the same way still compare equal.
    return text.erase(from, end + 1 - from);
}

// ---- the counts line ----

struct CountsLine {
    // The eight counts on the line keyed by their payload names, so they can be looked up in the
    // payload's counts object.
    std::map<std::string, int64_t> n;
    std::string engine;
    std::string report;  // empty when there is no report line
    // Stays -1 when there is no "Report:" line, just as `report` stays empty.
    int64_t kb = -1;
};

CountsLine parse_output(const std::string& out) {
    // Matches the whole of standard output: the counts line, with digits that may hold thousands
    // separators, then the engine name and the seconds, then an optional report line with the path
    // and size; any other output fails the parse.
    static const std::regex line(
        R"(A ([0-9,]+) rows \| B ([0-9,]+) rows \| matched ([0-9,]+) \(changed ([0-9,]+)\) \| added ([0-9,]+) \| )"
        R"(removed ([0-9,]+) \| dup keys A ([0-9,]+) B ([0-9,]+) \| (\w+) [0-9]+(\.[0-9]+)?s\n)"
        R"((Report: (.*) \(([0-9]+) KB\)\n)?)");
    std::smatch m;
    if (!std::regex_match(out, m, line)) throw std::runtime_error("not a counts line: " + out);
    CountsLine c;
    const char* names[] = {"a_rows", "b_rows", "matched", "changed", "added", "removed", "a_dup_keys", "b_dup_keys"};
    // Groups 1 to 8 are the counts in line order; the commas are dropped before conversion, so
    // "1,234" becomes 1234.
    for (int k = 0; k < 8; ++k) {
        std::string digits = m[k + 1].str();
        std::erase(digits, ',');
        c.n[names[k]] = std::stoll(digits);
    }
    // Group 9 is the engine word; group 10 is only the fraction of the seconds and is not kept.
    c.engine = m[9].str();
    // Group 11 is the whole optional report line, and groups 12 and 13 are its path and size in
    // KB.
    if (m[11].matched) {
        c.report = m[12].str();
        c.kb = std::stoll(m[13].str());
    }
    return c;
}

// Compares only the eight counts on the line; the payload's other counts, such as "unchanged" or
// "a_keys", are not checked here.
void expect_counts_agree(const Json& counts, const CountsLine& line) {
    for (const auto& [name, value] : line.n) EXPECT_EQ(counts.at(name).integer(), value) << name;
}

// Every file under a folder with its content, to see that nothing was written.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    // Maps each path relative to `root` to the file's bytes, or to "<dir>" for a directory, so an
    // empty new folder also shows up as a difference between two snapshots.
    for (const auto& e : fs::recursive_directory_iterator(root))
        files[fs::relative(e.path(), root).string()] = e.is_regular_file() ? e2e::read_file(e.path()) : "<dir>";
    return files;
}

std::vector<std::string> html_files(const fs::path& root) {
    std::vector<std::string> out;
    // Collects every ".html" file at any depth and sorts the list, so the result does not depend
    // on directory iteration order.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().extension() == ".html") out.push_back(fs::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Prefixes the subcommand and runs the tool with `dir` as its working folder, so relative paths in
// `args` and the default report name both resolve inside the temporary folder.
RunResult compare_in(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "compare");
    return run_quorvex(RunOptions{args, dir.path()});
}

// Side A holds a quoted cell with a comma, doubled quotes and a line break, the duplicate key 3,
// the key 7 that B lacks, and a cell that opens an HTML comment.
const std::string kA =
    "id,name,city,note\n"
    "1,Ann,Oslo,plain\n"
    "2,Bob,\"Paris, FR\",\"say \"\"hi\"\"\nthere\"\n"
    "3,Cid,Rome,x\n"
    "3,Cid,Rome,again\n"
    "4,Dee,Lima,<!--<script>\n"
    "7,Gus,Bonn,gone\n";
// Side B changes keys 1, 2 and 4, carries closing script tags and a non-ASCII city, and holds the
// key 6 twice and only on this side.
const std::string kB =
    "id,name,city,note\n"
    "1,Anne,Oslo,plain\n"
    "2,Bob,\"Paris, FR\",\"say \"\"hi\"\"\nagain\"\n"
    "3,Cid,Rome,x\n"
    "4,Dee,Lima,</script><script>alert(1)</script>\n"
    "6,Eve,Kraków,a</b <!- <\\/ </\n"
    "6,Eve,Kraków,dup\n";

// ---- tests ----

TEST(ReportOutput, DefaultReportNameFromTheInputsWithoutTheirLastExtension) {
    struct Case {
        std::string a, b, report;
    };
    // The last extension only is dropped; a name with a leading dot such as ".env" keeps it, a
    // trailing dot goes, and an invalid byte in the name comes out as the bytes EF BF BD of
    // U+FFFD.
    const std::vector<Case> cases = {
        {"data/jan.csv", "data/feb.rev2.csv", "jan__vs__feb.rev2.html"},
        {"left", "right", "left__vs__right.html"},
        {"a/.env", "b/x.tar.gz", ".env__vs__x.tar.html"},
        {"sub/dir/a.", "b.csv", "a__vs__b.html"},
        {"données/été.csv", "b.ndjson.csv", "été__vs__b.ndjson.html"},
        {"\xff.csv", "b.csv", "\xEF\xBF\xBD__vs__b.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        TempDir dir;
        dir.write(c.a, kA);
        dir.write(c.b, kB);
        // The inputs always differ here, so status 1 is expected and the report line is printed.
        auto r = compare_in(dir, {c.a, c.b, "-k", "id"});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(parse_output(r.out).report, c.report);
        // The report lands in the working folder even when the inputs are in subfolders.
        EXPECT_EQ(html_files(dir.path()), std::vector<std::string>{c.report}) << "in the working folder only";
    }
    // Inputs given by their absolute paths name the report the same way.
    TempDir dir;
    // `write` returns the absolute path of the file it created, so the tool sees full paths from a
    // separate working folder.
    fs::path a = dir.write("in/one.csv", kA);
    fs::path b = dir.write("in/two.csv", kB);
    dir.write("work/keep", "");
    // The run starts in "work", created above through its placeholder file, so the report must
    // appear there and not beside the inputs.
    auto r = run_quorvex(RunOptions{{"compare", a.string(), b.string(), "-k", "id"}, dir.path() / "work"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(html_files(dir.path()), std::vector<std::string>{"work/one__vs__two.html"});
}

TEST(ReportOutput, OutOptionNamesTheReportAsTyped) {
    struct Case {
        std::vector<std::string> options;
        std::string shown;    // the path in the report line
        std::string written;  // the file, relative to the working folder
    };
    const std::vector<Case> cases = {
        {{"-o", "r.html"}, "r.html", "r.html"},
        {{"--out", "sub/r.html"}, "sub/r.html", "sub/r.html"},
        {{"--out=with space.html"}, "with space.html", "with space.html"},
        {{"-o", "./sub/../r2.html"}, "./sub/../r2.html", "r2.html"},
        {{"-o", "report.txt"}, "report.txt", "report.txt"},
    };
    // `umask` can only be read by setting it; the old mask is put back at once, and the expected
    // mode of the report is 0666 with the mask's bits cleared.
    mode_t mask = ::umask(022);
    ::umask(mask);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        TempDir dir;
        dir.write("a.csv", kA);
        dir.write("b.csv", kB);
        dir.write("sub/keep", "");
        std::vector<std::string> args = {"a.csv", "b.csv", "-k", "id"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto r = compare_in(dir, args);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
        CountsLine line = parse_output(r.out);
        EXPECT_EQ(line.report, c.shown);
        // The path is shown exactly as typed, while the file is checked at its resolved place, so
        // "./sub/../r2.html" is written at the top of the folder.
        ASSERT_TRUE(fs::is_regular_file(dir.path() / c.written));
        EXPECT_FALSE(fs::exists(dir.path() / "a__vs__b.html"));
        auto files = snapshot(dir.path());
        // Five entries: the two inputs, "sub", "sub/keep" and the report, so no default-named
        // report or other file was left.
        EXPECT_EQ(files.size(), 5u) << "a.csv, b.csv, sub, sub/keep and the report";
        struct stat st;
        ASSERT_EQ(::stat((dir.path() / c.written).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    }
}

// A longer file at the report path is cut to the new report.
TEST(ReportOutput, ReportTruncatesAnOlderFile) {
    TempDir dir;
    dir.write("a.csv", kA);
    dir.write("b.csv", kB);
    // 200000 bytes is larger than these reports, so any tail left by a write that does not
    // truncate would show up below.
    dir.write("r.html", std::string(200000, 'z'));
    auto r = compare_in(dir, {"a.csv", "b.csv", "-k", "id", "-o", "r.html"});
    ASSERT_EQ(r.status, 1) << r.err;
    std::string page = dir.read("r.html");
    EXPECT_TRUE(page.ends_with("</html>\n"));
    // Looks for a run of 101 'z' bytes, which the new report itself is not expected to contain.
    EXPECT_EQ(page.find('z' + std::string(100, 'z')), std::string::npos);
    EXPECT_NO_THROW(parse_json(payload_json(page)));
}

// "Report: {} ({:.0} KB)": the size over 1024, rounded to a whole number, ties to even.
TEST(ReportOutput, ReportLineRoundsTheSizeHalfToEven) {
    struct Case {
        uint64_t size;
        int64_t kb;
    };
    // 66.5 KB rounds down to 66 and 67.5 KB rounds up to 68, so each tie goes to the even
    // neighbour; the cases one byte on either side of a tie show the plain rounding around it.
    const std::vector<Case> cases = {
        {66 * 1024 + 512, 66}, {67 * 1024 + 512, 68}, {66 * 1024 + 511, 66}, {66 * 1024 + 513, 67}, {70 * 1024, 70},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        TempDir dir;
        dir.write("a.csv", "id,v\n1,a\n");
        // The padding cell of an added row grows the plain JSON payload byte for byte;
        // the few bytes that vary (the seconds, the size of b.csv) are caught up with.
        int64_t pad = 0;
        uint64_t size = 0;
        CountsLine line;
        // Each pass rewrites b.csv with `pad` filler bytes and measures the report, stopping once
        // the size hits the target or after ten passes.
        for (int attempt = 0; attempt < 10 && size != c.size; ++attempt) {
            dir.write("b.csv", "id,v\n1,a\n2," + std::string(static_cast<size_t>(pad), 'x') + "\n");
            auto r = compare_in(dir, {"a.csv", "b.csv", "-k", "id", "-o", "r.html", "--no-compress"});
            ASSERT_EQ(r.status, 1) << r.err;
            line = parse_output(r.out);
            size = fs::file_size(dir.path() / "r.html");
            // Every attempt also checks the printed KB against the size divided by 1024 and
            // rounded with `nearbyint`, which in the default rounding mode sends ties to even.
            EXPECT_EQ(line.kb, static_cast<int64_t>(std::nearbyint(static_cast<double>(size) / 1024.0)));
            // The shortfall or excess is added to the padding, for example 66*1024+512 wanted with
            // 67000 bytes written adds 1072 filler bytes; a negative result means the target
            // cannot be reached and fails at once.
            pad += static_cast<int64_t>(c.size) - static_cast<int64_t>(size);
            ASSERT_GE(pad, 0);
        }
        ASSERT_EQ(size, c.size);
        EXPECT_EQ(line.report, "r.html");
        EXPECT_EQ(line.kb, c.kb);
    }
}

// --no-compress puts the payload itself in the page, made safe to sit in a script
// element: "</" as "<\/" and "<!--" as "\u003c!--", both the same text to JSON.
TEST(ReportOutput, PlainPayloadIsNeutralisedJsonWithTheCountsOfTheCountsLine) {
    TempDir dir;
    dir.write("a.csv", kA);
    dir.write("b.csv", kB);
    auto r = compare_in(dir, {"a.csv", "b.csv", "-k", "id", "-o", "r.html", "--no-compress"});
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    CountsLine line = parse_output(r.out);
    std::string page = dir.read("r.html");
    report_page::ScriptElement p = extract_payload(page);
    EXPECT_EQ(p.type, "application/json");
    // The payload element must be followed directly by the "whole-rows" script, which shows its
    // content did not end early at a "</script>" inside a cell.
    EXPECT_TRUE(p.after.starts_with("\n<script id=\"whole-rows\""))
        << "the payload element ends at its own closing tag";
    // Neither sequence may survive anywhere in the element's text, since either one could end the
    // script element or change how the page parses it.
    EXPECT_EQ(p.text.find("</"), std::string::npos);
    EXPECT_EQ(p.text.find("<!--"), std::string::npos);
    EXPECT_NE(p.text.find(R"("\u003c!--<script>")"), std::string::npos);
    EXPECT_NE(p.text.find(R"("<\/script><script>alert(1)<\/script>")"), std::string::npos);
    // "<!-" is not a full comment opener and stays as it is, the existing backslash is escaped as
    // "\\", and every "</" gains its own backslash.
    EXPECT_NE(p.text.find(R"("a<\/b <!- <\\/ <\/")"), std::string::npos);

    Json payload = parse_json(p.text);
    // The top-level members and the counts members are checked in the order written, not as sets.
    EXPECT_EQ(payload.names(), (std::vector<std::string>{"meta", "counts", "columns", "read_notes", "changed", "added",
                                                         "removed", "dup_a", "dup_b"}));
    EXPECT_EQ(payload.at("counts").names(),
              (std::vector<std::string>{"a_rows", "b_rows", "a_keys", "b_keys", "matched", "unchanged", "changed",
                                        "added", "removed", "a_dup_keys", "a_dup_rows", "b_dup_keys", "b_dup_rows"}));
    // kA and kB give three changed rows, for the keys 1, 2 and 4.
    expect_counts_agree(payload.at("counts"), line);
    EXPECT_EQ(line.n.at("changed"), 3);
    EXPECT_EQ(payload.at("meta").at("engine").text, line.engine);
    // The cells read back as they were in the files.
    const Json& changed = payload.at("changed").at("rows");
    ASSERT_EQ(changed.items.size(), 3u);
    // The second and third changed rows hold the keys 2 and 4, and within each the A and B values
    // of the changed "note" cell sit at positions 1 and 2.
    const Json& quoted_change = changed.items[1].items[1].items[0];
    EXPECT_EQ(quoted_change.items[1].text, "say \"hi\"\nthere");
    EXPECT_EQ(quoted_change.items[2].text, "say \"hi\"\nagain");
    const Json& script_change = changed.items[2].items[1].items[0];
    EXPECT_EQ(script_change.items[1].text, "<!--<script>");
    EXPECT_EQ(script_change.items[2].text, "</script><script>alert(1)</script>");
    // The first added row is the first B row keyed 6, whose city and note must come back with
    // their original bytes.
    const Json& added = payload.at("added").at("rows").items.at(0);
    EXPECT_EQ(added.items[2].text, "Kraków");
    EXPECT_EQ(added.items[3].text, "a</b <!- <\\/ </");
    EXPECT_EQ(payload.at("removed").at("rows").items.at(0).items[0].text, "7");
    EXPECT_EQ(payload.at("dup_a").at("rows").items.at(0).items[1].text, "2");
    EXPECT_EQ(payload.at("dup_b").at("rows").items.at(0).items[0].text, "6");
}

// The default mode's payload is one gzip member in Base64 that decodes to the very
// JSON of --no-compress, up to the time and the seconds of the run; both the single
// stream and the blocks compressed in parallel (above 256 KiB).
TEST(ReportOutput, GzipPayloadDecodesToThePlainPayload) {
    // 6000 rows, each holding "</" and "<!--" so the escaping is exercised at scale; the keys from
    // 100000 upward do not collide with those of kB.
    std::string big = "id,name,city,note\n";
    for (int k = 0; k < 6000; ++k)
        big += std::to_string(100000 + k) + ",name " + std::to_string(k * 7919 % 100003) + ",</city> " +
               std::to_string(k % 97) + ",<!-- note " + std::to_string(k * 31) + " -->\n";
    // The small case stays below 256 KiB of JSON, while the large one adds the generated rows
    // without their header line to take the payload above it.
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "block path" : "single stream");
        TempDir dir;
        dir.write("a.csv", kA);
        dir.write("b.csv", large ? kB + big.substr(big.find('\n') + 1) : kB);
        auto gz = compare_in(dir, {"a.csv", "b.csv", "-k", "id", "-o", "g.html"});
        auto js = compare_in(dir, {"a.csv", "b.csv", "-k", "id", "-o", "j.html", "--no-compress"});
        ASSERT_EQ(gz.status, 1) << gz.err;
        ASSERT_EQ(js.status, 1) << js.err;
        report_page::ScriptElement p = extract_payload(dir.read("g.html"));
        EXPECT_EQ(p.type, "application/gzip");
        EXPECT_TRUE(p.after.starts_with("\n<script id=\"whole-rows\""));
        std::string member = base64_decode(p.text);
        // 18 bytes is the least a gzip member can hold: a 10-byte header and an 8-byte trailer.
        ASSERT_GE(member.size(), 18u);
        // The gzip header expected: the magic bytes, the deflate method, no flags, a zero
        // modification time, no extra flags and the operating system byte 0xff.
        EXPECT_EQ(member.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
        std::string decoded = gunzip(member);
        // 262144 is 256 KiB; only the large case must decode to more than that.
        EXPECT_EQ(large, decoded.size() > 262144) << decoded.size();
        uint32_t isize = 0;
        // The trailer's last four bytes are the uncompressed size, least significant byte first,
        // which must equal the decoded length.
        for (int k = 3; k >= 0; --k) isize = (isize << 8) | static_cast<unsigned char>(member[member.size() - 4 + k]);
        EXPECT_EQ(isize, static_cast<uint32_t>(decoded.size()));

        Json from_gzip = parse_json(decoded);
        Json from_json = parse_json(extract_payload(dir.read("j.html")).text);
        expect_counts_agree(from_gzip.at("counts"), parse_output(gz.out));
        for (Json* doc : {&from_gzip, &from_json}) {
            // `meta` is the first member in both payloads, as the payload order test requires, and
            // its time and seconds differ between the two runs.
            Json& meta = doc->members.at(0).second;
            ASSERT_TRUE(meta.has("generated") && meta.has("seconds"));
            meta.erase("generated");
            meta.erase("seconds");
        }
        // After the two varying members are removed, the parsed values must match with members in
        // the same order, not only after sorting.
        EXPECT_TRUE(from_gzip == from_json);
        // Byte for byte too, once the plain page's neutralising is undone.
        std::string plain = extract_payload(dir.read("j.html")).text;
        // Undoing the two escapes turns the plain text back into the exact JSON bytes inside the
        // gzip member.
        plain = replace_all(replace_all(plain, "<\\/", "</"), "\\u003c!--", "<!--");
        EXPECT_EQ(strip_time_and_seconds(decoded), strip_time_and_seconds(plain));
    }
}

// --json: the payload's meta, counts and columns, pretty-printed with sorted keys.
TEST(ReportOutput, JsonSummaryAgreesWithTheCountsLineAndThePayload) {
    TempDir dir;
    dir.write("a.csv", "id;name;v;legacy\n1;Ann;1.0;x\n2;Bob;2;y\n2;Bob;3;z\n3;Cid;4;w\n");
    dir.write("b.csv", "id;v;name;extra\n1;1.4;Ann;p\n2;9;Bob;q\n4;5;Dee;r\n");
    // A ';' delimiter, two threads, a numeric tolerance and an export folder are passed so that
    // each appears among the recorded options.
    auto r = compare_in(dir, {"a.csv", "b.csv", "-k", "id", "-o", "r.html", "--no-compress", "--json", "s.json",
                              "--delimiter", ";", "--threads", "2", "--tolerance", "0.5", "--export-dir", "e"});
    ASSERT_EQ(r.status, 1) << r.err;
    // The unmatched columns "legacy" and "extra" are reported on standard error and left out of
    // the comparison.
    EXPECT_EQ(r.err, "note: not compared: legacy (only in A), extra (only in B)\n");
    CountsLine line = parse_output(r.out);
    std::string text = dir.read("s.json");
    ASSERT_FALSE(text.empty());
    // The summary file ends without a final line feed.
    EXPECT_NE(text.back(), '\n');
    Json summary = parse_json(text);
    // Re-printing the parsed summary with sorted keys must reproduce the file byte for byte, which
    // pins the indentation, the key order and the number spelling.
    EXPECT_EQ(pretty(sorted(summary)), text) << "two-space indentation, keys in byte order";
    EXPECT_EQ(summary.names(), (std::vector<std::string>{"columns", "counts", "meta"}));
    EXPECT_EQ(summary.at("counts").members.size(), 13u);
    expect_counts_agree(summary.at("counts"), line);
    EXPECT_EQ(summary.at("meta").at("engine").text, line.engine);
    // The payload of the same run holds the same meta (time and seconds included),
    // counts and columns.
    Json payload = parse_json(extract_payload(dir.read("r.html")).text);
    // Both sides are sorted, so only the content of each member is compared, not the order of its
    // keys.
    for (const char* member : {"meta", "counts", "columns"})
        EXPECT_TRUE(sorted(summary.at(member)) == sorted(payload.at(member))) << member;
    const Json& meta = summary.at("meta");
    std::vector<std::string> compared, columns;
    for (const auto& c : meta.at("compared").items) compared.push_back(c.text);
    for (const auto& c : summary.at("columns").items) columns.push_back(c.at("name").text);
    EXPECT_EQ(compared, (std::vector<std::string>{"name", "v"}));
    EXPECT_EQ(columns, compared);
    EXPECT_EQ(summary.at("columns").items[1].at("changed").integer(), 1) << "only 2 -> 9 is beyond the tolerance";
    const Json& options = meta.at("options");
    // `text` holds either a number's digits or a string's value, so these checks do not tell which
    // kind the summary used.
    EXPECT_EQ(options.at("delimiter").text, ";");
    EXPECT_EQ(options.at("threads").text, "2");
    EXPECT_EQ(options.at("tolerance").text, "0.5");
    EXPECT_EQ(options.at("export_dir").text, "e");
    EXPECT_EQ(meta.at("only_in_a").items.at(0).text, "legacy");
    EXPECT_EQ(meta.at("only_in_b").items.at(0).text, "extra");
    EXPECT_EQ(meta.at("a").names(), (std::vector<std::string>{"name", "path", "size"}));
    // The recorded size of A is the file's size on disk in bytes.
    EXPECT_EQ(meta.at("a").at("size").integer(), static_cast<int64_t>(fs::file_size(dir.path() / "a.csv")));
}

// --summary prints the counts line alone and leaves the folder as it was.
TEST(ReportOutput, SummaryWritesNothing) {
    struct Case {
        std::string b;
        std::vector<std::string> extra;
        int status;
    };
    // Identical inputs give 0 and differences give 1; kA holds a duplicate key, so --fail-on-dups
    // gives 3 even alongside differences, and --no-compress changes nothing when no report is
    // written.
    const std::vector<Case> cases = {
        {kB, {}, 1},
        {kA, {}, 0},
        {kA, {"--fail-on-dups"}, 3},
        {kB, {"--no-compress", "--fail-on-dups"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.extra));
        TempDir dir;
        dir.write("a.csv", kA);
        dir.write("b.csv", c.b);
        // The folder is captured before the run and compared after it, so any file or folder
        // created, including a report, fails the case.
        auto before = snapshot(dir.path());
        std::vector<std::string> args = {"a.csv", "b.csv", "-k", "id", "--summary"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = compare_in(dir, args);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.status);
        CountsLine line = parse_output(r.out);
        EXPECT_EQ(line.report, "") << "no report line";
        // Exactly one line feed, so the output is the counts line alone.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

struct WriteFailure {
    std::string name;
    std::vector<std::string> options;
    std::string err;
};

// A report that cannot be written ends the run before the counts line; the summary
// is not attempted.
TEST(ReportOutput, UnwritableReportPathFailsWithTheSystemText) {
    // Each case makes the report path unwritable in a different way; the system's error text
    // appears after the path as typed.
    const std::vector<WriteFailure> cases = {
        {"a folder", {"-o", "folder"}, "error: cannot write folder: Is a directory\n"},
        {"a missing parent",
         {"-o", "missing/r.html"},
         "error: cannot write missing/r.html: No such file or directory\n"},
        {"a file as parent", {"--out", "a.csv/r.html"}, "error: cannot write a.csv/r.html: Not a directory\n"},
        {"the default name taken by a folder", {}, "error: cannot write a__vs__b.html: Is a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("a.csv", kA);
        dir.write("b.csv", kB);
        fs::create_directories(dir.path() / "folder");
        // A folder under the default report name makes the run fail even without -o.
        fs::create_directories(dir.path() / "a__vs__b.html");
        auto before = snapshot(dir.path());
        std::vector<std::string> args = {"a.csv", "b.csv", "-k", "id", "--json", "s.json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto r = compare_in(dir, args);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        // Status 2 for a write failure, with nothing on standard output, so the counts line is
        // never printed.
        EXPECT_EQ(r.status, 2);
        // The unchanged snapshot also shows that "s.json" was not written, even though --json was
        // given.
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// A summary that cannot be written fails the run, and no report is written either.
TEST(ReportOutput, UnwritableSummaryPathWritesNoReport) {
    const std::vector<WriteFailure> cases = {
        {"a missing parent",
         {"--json", "missing/s.json"},
         "error: cannot write missing/s.json: No such file or directory\n"},
        {"a folder", {"--json=folder"}, "error: cannot write folder: Is a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("a.csv", kA);
        dir.write("b.csv", kB);
        fs::create_directories(dir.path() / "folder");
        std::vector<std::string> args = {"a.csv", "b.csv", "-k", "id", "-o", "r.html"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto r = compare_in(dir, args);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 2);
        // The missing parent folder is not created on the way.
        EXPECT_FALSE(fs::exists(dir.path() / "r.html"));  // the outputs come together or not at all
        EXPECT_FALSE(fs::exists(dir.path() / "missing"));
    }
}

// 0 identical, 1 differences, 3 duplicate keys under --fail-on-dups (before 1); the
// report is written in every case.
TEST(ReportOutput, ExitStatusesWithAndWithoutFailOnDups) {
    struct Case {
        std::string name, a, b;
        int plain, fail_on_dups;
    };
    // Two rows under unique keys; each case below adds duplicates or differences to this base.
    const std::string base = "id,v\n1,a\n2,b\n";
    // Each case lists the status without and with --fail-on-dups; duplicates with no differences
    // give 0 without the flag.
    const std::vector<Case> cases = {
        {"identical", base, base, 0, 0},
        {"identical, a duplicate key in A", base + "1,again\n", base, 0, 3},
        {"identical, a duplicate key in B", base, base + "2,again\n", 0, 3},
        {"a changed row", base, "id,v\n1,a\n2,c\n", 1, 1},
        {"an added row", base, base + "3,c\n", 1, 1},
        {"a removed row", base, "id,v\n1,a\n", 1, 1},
        {"differences and duplicates", base + "2,again\n", base + "3,c\n3,d\n", 1, 3},
    };
    for (const auto& c : cases) {
        for (bool fail_on_dups : {false, true}) {
            SCOPED_TRACE(c.name + (fail_on_dups ? " --fail-on-dups" : ""));
            TempDir dir;
            dir.write("a.csv", c.a);
            dir.write("b.csv", c.b);
            std::vector<std::string> args = {"a.csv", "b.csv", "-k", "id"};
            if (fail_on_dups) args.push_back("--fail-on-dups");
            auto r = compare_in(dir, args);
            EXPECT_EQ(r.err, "");
            // The counts line and the default-named report are checked in every case, including
            // the failing statuses.
            EXPECT_EQ(r.status, fail_on_dups ? c.fail_on_dups : c.plain);
            CountsLine line = parse_output(r.out);
            EXPECT_EQ(line.report, "a__vs__b.html");
            // Reads the payload in the default gzip mode and checks that its counts agree with the
            // printed line.
            Json payload = parse_json(payload_json(dir.read("a__vs__b.html")));
            expect_counts_agree(payload.at("counts"), line);
        }
    }
}

}  // namespace
