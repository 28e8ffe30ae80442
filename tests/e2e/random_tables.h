// Random small tables for the differential tests: a scenario is a pair of tables
// (B mostly A's rows, edited: changed, removed, added and repeated keys, other
// column orders, columns on one side only), a key and the normalisation switches;
// and the tables written as CSV or NDJSON in varied but equivalent spellings.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "read_notes_lines.h"

namespace e2e::random_tables {

using Cell = std::optional<std::string>;  // absent: null (CSV empty field, JSON null or missing member)
using Row = std::vector<Cell>;            // one cell per header column

struct Table {
    std::vector<std::string> header;
    std::vector<Row> rows;
};

struct Switches {
    bool trim = false;
    bool ignore_case = false;
    bool empty_is_null = false;
    double tolerance = 0;
};

// A cell as a number, the way the tolerance reads it.
inline std::optional<double> numeric(const Cell& c) {
    if (!c) return std::nullopt;
    std::string t = *c;
    size_t b = t.find_first_not_of(' '), e = t.find_last_not_of(' ');
    if (b == std::string::npos) return std::nullopt;
    t = t.substr(b, e - b + 1);
    std::string body = (t[0] == '+' || t[0] == '-') ? t.substr(1) : t;
    if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body[0])) || body[0] == '.')) return std::nullopt;
    for (char ch : body)
        if (!(std::isdigit(static_cast<unsigned char>(ch)) || ch == '.' || ch == '+' || ch == '-' || ch == 'e' ||
              ch == 'E'))
            return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// ---------------------------------------------------------------------------
// Writing tables as CSV or NDJSON, in varied but equivalent spellings.

// The text of `t` as CSV. When `notes` is given, it receives what reading the text
// tells as side `side`: the rows written without their last null cells have fewer
// fields than the header.
inline std::string write_csv(const Table& t, std::mt19937_64& rng, bool crlf, const std::string& side = "",
                             std::string* notes = nullptr) {
    auto quoted = [](const std::string& v) {
        std::string out = "\"";
        for (char ch : v) {
            if (ch == '"') out += '"';
            out += ch;
        }
        return out + "\"";
    };
    const std::string eol = crlf ? "\r\n" : "\n";
    std::string out;
    for (size_t i = 0; i < t.header.size(); ++i) out += (i ? "," : "") + t.header[i];
    out += eol;
    uint64_t line = 1, counted = 0, short_rows = 0, first_short = 0;
    for (const Row& r : t.rows) {
        size_t width = r.size();
        // A row may stop early when its last cells are null.
        while (width > 1 && !r[width - 1] && rng() % 4 == 0) --width;
        line += static_cast<uint64_t>(std::count(out.begin() + static_cast<std::ptrdiff_t>(counted), out.end(), '\n'));
        counted = out.size();
        if (width < t.header.size() && short_rows++ == 0) first_short = line;
        for (size_t i = 0; i < width; ++i) {
            if (i) out += ',';
            const Cell& c = r[i];
            if (!c || c->empty()) continue;
            bool must = c->find_first_of(",\"\r\n") != std::string::npos || c->front() == '"';
            out += must || rng() % 5 == 0 ? quoted(*c) : *c;
        }
        out += eol;
        if (rng() % 15 == 0) out += eol;  // a blank line is no row
    }
    if (notes) *notes = short_rows == 0 ? "" : e2e::row_fit_note(side, short_rows, first_short, 0, 0);
    return out;
}

inline std::string json_string(const std::string& v, std::mt19937_64& rng) {
    std::string out = "\"";
    for (size_t i = 0; i < v.size(); ++i) {
        char ch = v[i];
        if (ch == '"')
            out += "\\\"";
        else if (ch == '\\')
            out += "\\\\";
        else if (ch == '\n')
            out += "\\n";
        else if (v.compare(i, 2, "\xC3\xA9") == 0 && rng() % 2)
            out += "\\u00e9", ++i;
        else
            out += ch;
    }
    return out + "\"";
}

inline std::string write_ndjson(const Table& t, std::mt19937_64& rng) {
    std::string out;
    for (size_t r = 0; r < t.rows.size(); ++r) {
        const Row& row = t.rows[r];
        std::vector<size_t> order(t.header.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // The first object names the columns, in header order; later ones in any order.
        if (r > 0) std::shuffle(order.begin(), order.end(), rng);
        std::string line = "{";
        bool first = true;
        for (size_t i : order) {
            const Cell& c = row[i];
            std::string value;
            if (!c) {
                if (r > 0 && rng() % 2) continue;  // a missing member is null too
                value = "null";
            } else if (numeric(c) && c->find(' ') == std::string::npos && c->front() != '.' && rng() % 2) {
                value = *c;  // a bare JSON number
            } else {
                value = json_string(*c, rng);
            }
            line += (first ? "" : ",") + std::string("\"") + t.header[i] + "\":" + value;
            first = false;
        }
        out += line + "}\n";
    }
    return out;
}

// ---------------------------------------------------------------------------

inline const std::vector<Cell> kKeyPool = {"1",        "2",   "3",    "a",    "A", " a",         "b", "\xC3\xA9",
                                           "\xC3\x89", "x,y", "q\"r", "l\nb", "",  std::nullopt, "10"};
inline const std::vector<Cell> kValuePool = {"",    std::nullopt, "a",    "A",        "a ",       " a",
                                             "b",   "1",          "1.0",  "1.4",      "2",        "-1",
                                             "x,y", "q\"r",       "l\nb", "\xC3\xA9", "\xC3\x89", "  "};

inline Cell pick(const std::vector<Cell>& pool, std::mt19937_64& rng, size_t limit) {
    return pool[rng() % std::min(limit, pool.size())];
}

struct Scenario {
    Table a, b;
    std::vector<std::string> key;
    Switches switches;
    std::string notes_a, notes_b;  // what reading the sides written as CSV tells
};

inline Scenario make_scenario(std::mt19937_64& rng) {
    Scenario sc;
    size_t k = 1 + rng() % 2, values = 1 + rng() % 3;
    for (size_t i = 0; i < k; ++i) sc.key.push_back("k" + std::to_string(i + 1));
    std::vector<std::string> cols = sc.key;
    for (size_t i = 0; i < values; ++i) cols.push_back("v" + std::to_string(i + 1));
    sc.a.header = cols;
    sc.b.header = cols;
    if (rng() % 3 == 0) std::shuffle(sc.b.header.begin(), sc.b.header.end(), rng);
    if (rng() % 4 == 0)
        sc.a.header.insert(sc.a.header.begin() + static_cast<long>(rng() % (cols.size() + 1)), "only_a");
    if (rng() % 4 == 0) sc.b.header.push_back("only_b");
    size_t key_range = 3 + rng() % kKeyPool.size();

    // B starts as a copy of A's rows (same keys, mostly same values), then is edited.
    size_t rows = rng() % 25;
    std::vector<std::map<std::string, Cell>> base;
    for (size_t r = 0; r < rows; ++r) {
        std::map<std::string, Cell> row;
        for (const auto& name : cols)
            row[name] = sc.key.size() && name[0] == 'k' ? pick(kKeyPool, rng, key_range) : pick(kValuePool, rng, 99);
        row["only_a"] = pick(kValuePool, rng, 99);
        row["only_b"] = pick(kValuePool, rng, 99);
        base.push_back(row);
    }
    auto emit = [](Table& t, const std::map<std::string, Cell>& row) {
        Row out;
        for (const auto& name : t.header) out.push_back(row.at(name));
        t.rows.push_back(out);
    };
    for (const auto& row : base) emit(sc.a, row);
    for (auto row : base) {
        if (rng() % 6 == 0) continue;  // removed
        if (rng() % 3 == 0) row["v1"] = pick(kValuePool, rng, 99);
        if (rng() % 8 == 0) row[sc.key[0]] = pick(kKeyPool, rng, key_range);
        emit(sc.b, row);
        if (rng() % 10 == 0) emit(sc.b, row);  // a duplicate
    }
    for (size_t extra = rng() % 4; extra > 0; --extra) {
        std::map<std::string, Cell> row;
        for (const auto& name : cols) row[name] = name[0] == 'k' ? pick(kKeyPool, rng, 99) : pick(kValuePool, rng, 99);
        row["only_a"] = row["only_b"] = std::nullopt;
        emit(sc.b, row);
    }
    std::shuffle(sc.b.rows.begin(), sc.b.rows.end(), rng);

    switch (rng() % 6) {
        case 0:
            sc.switches.trim = true;
            break;
        case 1:
            sc.switches.ignore_case = true;
            break;
        case 2:
            sc.switches.trim = sc.switches.empty_is_null = true;
            break;
        case 3:
            sc.switches.tolerance = 0.5;
            break;
        case 4:
            sc.switches = {true, true, true, 0.5};
            break;
        default:
            break;
    }
    if (rng() % 4 == 0) sc.switches = Switches{};
    return sc;
}

// The key as --key takes it: the names joined by commas.
inline std::string key_option(const std::vector<std::string>& key) {
    std::string out;
    for (const auto& k : key) out += (out.empty() ? "" : ",") + k;
    return out;
}

inline std::vector<std::string> switch_args(const Switches& s) {
    std::vector<std::string> out;
    if (s.trim) out.push_back("--trim");
    if (s.ignore_case) out.push_back("--ignore-case");
    if (s.empty_is_null) out.push_back("--empty-is-null");
    if (s.tolerance > 0) out.insert(out.end(), {"--tolerance", "0.5"});
    return out;
}

// A scenario's two files as text: CSV or NDJSON (never both NDJSON), and the
// compare options that go with it (its key and switches, at times a --max-rows
// that cuts the sections and a --threads), drawn from `rng` in a fixed order.
struct TextPair {
    std::string name_a, name_b, text_a, text_b;
    std::vector<std::string> options;
};

inline TextPair write_text_pair(Scenario& sc, std::mt19937_64& rng) {
    TextPair p;
    const int formats = static_cast<int>(rng() % 3);  // csv/csv, ndjson/csv, csv/ndjson
    const bool json_a = formats == 1 && !sc.a.rows.empty(), json_b = formats == 2 && !sc.b.rows.empty();
    const bool crlf = rng() % 5 == 0;
    p.name_a = json_a ? "a.ndjson" : "a.csv";
    p.name_b = json_b ? "b.ndjson" : "b.csv";
    p.text_a = json_a ? write_ndjson(sc.a, rng) : write_csv(sc.a, rng, crlf, "A", &sc.notes_a);
    p.text_b = json_b ? write_ndjson(sc.b, rng) : write_csv(sc.b, rng, crlf, "B", &sc.notes_b);
    p.options = {"--key", key_option(sc.key)};
    const auto switches = switch_args(sc.switches);
    p.options.insert(p.options.end(), switches.begin(), switches.end());
    if (rng() % 3 == 0) p.options.insert(p.options.end(), {"--max-rows", std::to_string(1 + rng() % 3)});
    if (rng() % 2) p.options.insert(p.options.end(), {"--threads", std::to_string(1 + rng() % 8)});
    return p;
}

}  // namespace e2e::random_tables
