// The compare command against a plain reference join written here (maps of
// keys, rows as strings), over random small tables: duplicates, nulls and
// empties, quoting, composite keys, CSV and NDJSON, and every normalisation
// switch. Counts, column statistics, the export CSVs and the summary's counts
// must all agree. Then one large pair, run with 1, 2 and 8 threads.
//
// Every pair of CSV files also goes through the native engine and the sort-merge
// engine (with its default batch, and with a batch so small that every side
// spills many runs), a pair with an NDJSON side through the sort-merge engine,
// which must give what the turbo engine gives: the same counts
// line but for the engine's name and time, the same summary, export files and
// report rows (but for the rows of a section cut to --max-rows: the turbo engine
// shows the first keys its join meets, the others the smallest keys); and random
// irregular CSV text (stray quotes, lone CRs, characters after closing quotes,
// blank lines, invalid UTF-8) must read alike in every engine, and random
// irregular NDJSON text alike in the turbo and sort-merge engines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "counts_line.h"
#include "harness.h"
#include "json_text.h"
#include "key_repeats_lines.h"
#include "not_compared_note.h"
#include "random_tables.h"
#include "read_notes_lines.h"
#include "report_cut_note.h"
#include "report_page_payload.h"
#include "test_parts.h"
#include "test_scale.h"

using e2e::counts_line_of;
using e2e::counts_only;
using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;
using namespace e2e::random_tables;

namespace {

// ---------------------------------------------------------------------------
// The value rules, written out plainly for the pool's values (ASCII spaces, É).

std::string lower(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] >= 'A' && s[i] <= 'Z')
            out += static_cast<char>(s[i] - 'A' + 'a');
        else if (s.compare(i, 2, "\xC3\x89") == 0)
            out += "\xC3\xA9", ++i;
        else
            out += s[i];
    }
    return out;
}

// The value a cell compares and shows as.
Cell value_of(const Cell& c, const Switches& s) {
    if (!c || c->empty()) return std::nullopt;
    std::string v = *c;
    if (s.trim) {
        size_t b = v.find_first_not_of(' '), e = v.find_last_not_of(' ');
        v = b == std::string::npos ? "" : v.substr(b, e - b + 1);
    }
    if (s.ignore_case) v = lower(v);
    // A value that trims to nothing reads as an empty field does.
    if (v.empty()) return std::nullopt;
    return v;
}

bool values_equal(const Cell& a, const Cell& b, const Switches& s) {
    if (!a && !b) return true;
    if (s.tolerance > 0) {
        auto na = numeric(a), nb = numeric(b);
        if (na && nb) return std::fabs(*na - *nb) <= s.tolerance;
    }
    return a && b && *a == *b;
}

// Key order: texts as unsigned bytes, shorter first on a common prefix, a text before a null.
bool key_less(const Row& a, const Row& b, size_t k) {
    for (size_t i = 0; i < k; ++i) {
        if (a[i] == b[i]) continue;
        if (!a[i]) return false;
        if (!b[i]) return true;
        return std::lexicographical_compare(a[i]->begin(), a[i]->end(), b[i]->begin(), b[i]->end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    }
    return false;
}

// ---------------------------------------------------------------------------
// The reference join.

struct Expected {
    e2e::Counts counts;
    std::string counts_json;
    std::string columns_json;
    std::string err;  // the note on numbers written differently, or nothing
    std::string added_csv, removed_csv, changed_csv;
    bool differences = false;
};

std::string csv_field(const Cell& c) {
    if (!c) return "";
    if (c->find_first_of(",\"\r\n") == std::string::npos) return *c;
    std::string out = "\"";
    for (char ch : *c) {
        if (ch == '"') out += '"';
        out += ch;
    }
    return out + "\"";
}

std::string csv_record(const std::vector<Cell>& cells) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i) line += ',';
        line += csv_field(cells[i]);
    }
    if (line.empty()) line = "\"\"";
    return line + "\n";
}

Expected reference_compare(const Table& a, const Table& b, const std::vector<std::string>& key, const Switches& s) {
    auto column = [](const Table& t, const std::string& name) {
        return static_cast<size_t>(std::find(t.header.begin(), t.header.end(), name) - t.header.begin());
    };
    std::vector<std::string> compared;
    for (const auto& name : a.header)
        if (std::find(b.header.begin(), b.header.end(), name) != b.header.end() &&
            std::find(key.begin(), key.end(), name) == key.end())
            compared.push_back(name);
    std::vector<std::string> wanted = key;
    wanted.insert(wanted.end(), compared.begin(), compared.end());

    // The columns a side has that are not compared (the sides share no such column
    // here: each has its own one-sided column at most).
    auto extra_of = [&](const Table& t) {
        std::vector<std::string> extra;
        for (const auto& name : t.header)
            if (std::find(wanted.begin(), wanted.end(), name) == wanted.end()) extra.push_back(name);
        return extra;
    };
    const std::vector<std::string> extra_a = extra_of(a), extra_b = extra_of(b);

    // Each row as its values over the wanted columns: key cells, then compared
    // cells, then the side's not-compared cells.
    auto laid_out = [&](const Table& t) {
        std::vector<std::string> names = wanted;
        for (const auto& name : extra_of(t)) names.push_back(name);
        std::vector<Row> rows;
        for (const Row& r : t.rows) {
            Row out;
            for (const auto& name : names) {
                size_t c = column(t, name);
                out.push_back(c < r.size() ? value_of(r[c], s) : std::nullopt);
            }
            rows.push_back(out);
        }
        return rows;
    };
    std::vector<Row> ra = laid_out(a), rb = laid_out(b);
    const size_t k = key.size(), n = compared.size();
    auto key_of = [&](const Row& r) { return Row(r.begin(), r.begin() + static_cast<long>(k)); };

    struct Keys {
        std::map<Row, size_t> first;  // key -> first row
        std::map<Row, uint64_t> count;
        std::vector<Row> order;  // distinct keys in first-row order
    };
    auto index = [&](const std::vector<Row>& rows) {
        Keys out;
        for (size_t i = 0; i < rows.size(); ++i) {
            Row kk = key_of(rows[i]);
            if (!out.first.count(kk)) {
                out.first[kk] = i;
                out.order.push_back(kk);
            }
            ++out.count[kk];
        }
        return out;
    };
    Keys ka = index(ra), kb = index(rb);

    uint64_t matched = 0, changed = 0;
    std::vector<uint64_t> col_changed(n), col_blanked(n), col_filled(n), written(n);
    std::vector<Row> removed_rows, added_rows;
    std::vector<std::pair<Row, Row>> changed_rows;
    for (const Row& kk : ka.order) {
        const Row& x = ra[ka.first[kk]];
        auto it = kb.first.find(kk);
        if (it == kb.first.end()) {
            removed_rows.push_back(x);
            continue;
        }
        ++matched;
        const Row& y = rb[it->second];
        bool any = false;
        for (size_t j = 0; j < n; ++j) {
            if (values_equal(x[k + j], y[k + j], s)) continue;
            any = true;
            ++col_changed[j];
            if (!(s.tolerance > 0)) {
                const auto na = numeric(x[k + j]), nb = numeric(y[k + j]);
                if (na && nb && *na == *nb) ++written[j];
            }
            if (!y[k + j]) ++col_blanked[j];
            if (!x[k + j]) ++col_filled[j];
        }
        if (any) {
            ++changed;
            changed_rows.push_back({x, y});
        }
    }
    for (const Row& kk : kb.order)
        if (!ka.first.count(kk)) added_rows.push_back(rb[kb.first[kk]]);

    auto dup = [](const Keys& keys, uint64_t& dup_keys, uint64_t& dup_rows) {
        dup_keys = dup_rows = 0;
        for (const auto& [kk, c] : keys.count)
            if (c > 1) ++dup_keys, dup_rows += c;
    };
    uint64_t dka, dra, dkb, drb;
    dup(ka, dka, dra);
    dup(kb, dkb, drb);

    Expected e;
    e.differences = changed + added_rows.size() + removed_rows.size() > 0;
    e.counts = {ra.size(), rb.size(), matched, changed, added_rows.size(), removed_rows.size(), dka, dkb};
    auto num = [](uint64_t v) { return std::to_string(v); };
    e.counts_json = "\"counts\":{\"a_dup_keys\":" + num(dka) + ",\"a_dup_rows\":" + num(dra) +
                    ",\"a_keys\":" + num(ka.order.size()) + ",\"a_rows\":" + num(ra.size()) +
                    ",\"added\":" + num(added_rows.size()) + ",\"b_dup_keys\":" + num(dkb) +
                    ",\"b_dup_rows\":" + num(drb) + ",\"b_keys\":" + num(kb.order.size()) +
                    ",\"b_rows\":" + num(rb.size()) + ",\"changed\":" + num(changed) + ",\"matched\":" + num(matched) +
                    ",\"removed\":" + num(removed_rows.size()) + ",\"unchanged\":" + num(matched - changed) + "}";
    e.columns_json = "\"columns\":[";
    for (size_t j = 0; j < n; ++j) {
        if (j) e.columns_json += ",";
        e.columns_json += "{\"blanked\":" + num(col_blanked[j]) + ",\"changed\":" + num(col_changed[j]) +
                          ",\"filled\":" + num(col_filled[j]) + ",\"name\":\"" + compared[j] + "\"}";
    }
    e.columns_json += "]";
    uint64_t written_cells = 0;
    std::string written_names;
    for (size_t j = 0; j < n; ++j) {
        if (written[j] == 0) continue;
        written_cells += written[j];
        written_names += (written_names.empty() ? "" : ", ") + compared[j];
    }
    if (written_cells > 0)
        e.err = "note: " + num(written_cells) + (written_cells == 1 ? " changed cell in " : " changed cells in ") +
                written_names + (written_cells == 1 ? " differs" : " differ") +
                " only in how a number is written (like 12.5 and 12.50); --numeric compares numbers by value\n";

    auto by_key = [&](const Row& x, const Row& y) { return key_less(x, y, k); };
    std::stable_sort(removed_rows.begin(), removed_rows.end(), by_key);
    std::stable_sort(added_rows.begin(), added_rows.end(), by_key);
    std::stable_sort(changed_rows.begin(), changed_rows.end(),
                     [&](const auto& x, const auto& y) { return key_less(x.first, y.first, k); });
    std::vector<Cell> header(wanted.begin(), wanted.end());
    std::vector<Cell> added_header = header, removed_header = header;
    added_header.insert(added_header.end(), extra_b.begin(), extra_b.end());
    removed_header.insert(removed_header.end(), extra_a.begin(), extra_a.end());
    e.added_csv = csv_record(added_header);
    for (const Row& r : added_rows) e.added_csv += csv_record(r);
    e.removed_csv = csv_record(removed_header);
    for (const Row& r : removed_rows) e.removed_csv += csv_record(r);
    std::vector<Cell> changed_header(key.begin(), key.end());
    for (const auto& c : compared) {
        changed_header.push_back(c + " (A)");
        changed_header.push_back(c + " (B)");
    }
    for (const auto& c : extra_a) changed_header.push_back(c + " (A)");
    for (const auto& c : extra_b) changed_header.push_back(c + " (B)");
    changed_header.push_back("changed_columns");
    e.changed_csv = csv_record(changed_header);
    for (const auto& [x, y] : changed_rows) {
        Row line(x.begin(), x.begin() + static_cast<long>(k));
        std::string names;
        for (size_t j = 0; j < n; ++j) {
            line.push_back(x[k + j]);
            line.push_back(y[k + j]);
            if (values_equal(x[k + j], y[k + j], s)) continue;
            names += (names.empty() ? "" : ";") + compared[j];
        }
        line.insert(line.end(), x.begin() + static_cast<long>(k + n), x.end());
        line.insert(line.end(), y.begin() + static_cast<long>(k + n), y.end());
        line.push_back(names);
        e.changed_csv += csv_record(line);
    }
    return e;
}

// Turbo's counts line as another engine prints it.
std::string with_engine_name(const std::string& line, const std::string& engine) {
    return std::regex_replace(line, std::regex(R"(\| turbo Xs\n$)"), "| " + engine + " Xs\n");
}

// A summary or report payload with what differs between two runs of one
// comparison masked: the engine's name, the time, the export folder.
std::string mask_run_fields(const std::string& json) {
    static const std::regex engine(R"("engine": ?"[a-z]+")");
    static const std::regex seconds(R"("seconds": ?[-+.0-9eE]+)");
    static const std::regex generated(R"("generated": ?"[^"]*")");
    static const std::regex export_dir(R"("export_dir": ?("[^"]*"|null))");
    std::string out = std::regex_replace(json, engine, "\"engine\":\"X\"");
    out = std::regex_replace(out, seconds, "\"seconds\":X");
    out = std::regex_replace(out, generated, "\"generated\":\"X\"");
    return std::regex_replace(out, export_dir, "\"export_dir\":\"X\"");
}

using Env = std::map<std::string, std::optional<std::string>>;

// One way of running a comparison: an engine and what it runs with.
struct EngineVariant {
    std::string engine;  // as --engine names it and the counts line shows it
    std::string label;   // names its output files
    Env env;             // set beside the run's own environment
};

const EngineVariant kTurbo{"turbo", "turbo", {}};

// The engines that must give the turbo engine's answers on every CSV pair: the
// native engine, and the sort-merge engine with its default batch and with a
// batch limit of `spill_batch` bytes, so that every side spills many runs.
std::vector<EngineVariant> csv_engines(const std::string& spill_batch = "1") {
    return {{"native", "native", {}},
            {"sortmerge", "sortmerge", {}},
            {"sortmerge", "sortmerge-spilled", {{"QUORVEX_SORTMERGE_BATCH_BYTES", spill_batch}}}};
}

// The engines that must give the turbo engine's answers on a pair with an
// NDJSON side: the sort-merge engine, as for CSV.
std::vector<EngineVariant> ndjson_engines(const std::string& spill_batch = "1") {
    return {{"sortmerge", "sortmerge", {}},
            {"sortmerge", "sortmerge-spilled", {{"QUORVEX_SORTMERGE_BATCH_BYTES", spill_batch}}}};
}

Env with_env(Env env, const EngineVariant& variant) {
    for (const auto& [name, value] : variant.env) env[name] = value;
    return env;
}

// Output names of one engine's run: the turbo engine's plain, another's suffixed.
std::string output_name(const std::string& base, const std::string& label, const std::string& extension = "") {
    return label == "turbo" ? base + extension : base + "-" + label + extension;
}

void check_run(const TempDir& dir, const std::string& name_a, const std::string& name_b, const Scenario& sc,
               const Expected& e, std::vector<std::string> extra, Env env = {}, const EngineVariant& variant = kTurbo) {
    const std::string key = key_option(sc.key);
    const std::string report = output_name("r", variant.label, ".html");
    const std::string summary = output_name("s", variant.label, ".json");
    const std::string exports = output_name("e", variant.label);
    std::vector<std::string> args = {"compare", name_a,   name_b,  "--key",        key,    "-o",
                                     report,    "--json", summary, "--export-dir", exports};
    if (variant.engine != "turbo") args.insert(args.end(), {"--engine", variant.engine});
    auto sw = switch_args(sc.switches);
    args.insert(args.end(), sw.begin(), sw.end());
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = run_quorvex(RunOptions{args, dir.path(), with_env(env, variant)});
    ASSERT_EQ(e2e::without_not_compared_note(e2e::without_key_repeats_notes(e2e::without_cut_note(r.err))),
              (name_a.ends_with(".csv") ? sc.notes_a : "") + (name_b.ends_with(".csv") ? sc.notes_b : "") + e.err);
    EXPECT_EQ(r.status, e.differences ? 1 : 0);
    EXPECT_EQ(counts_only(r.out), counts_line_of(variant.engine, e.counts));
    EXPECT_EQ(dir.read(exports + "/added.csv"), e.added_csv);
    EXPECT_EQ(dir.read(exports + "/removed.csv"), e.removed_csv);
    EXPECT_EQ(dir.read(exports + "/changed.csv"), e.changed_csv);
    // The reference does not model the largest difference of numeric columns.
    std::string json =
        std::regex_replace(compact_json(dir.read(summary)), std::regex(R"("largest_difference":[^,}]*,)"), "");
    EXPECT_NE(json.find(e.counts_json), std::string::npos) << json << "\n" << e.counts_json;
    EXPECT_NE(json.find(e.columns_json), std::string::npos) << json << "\n" << e.columns_json;
}

// The plain report page of one engine's run (its payload as JSON).
e2e::RunResult run_for_report(const TempDir& dir, const std::vector<std::string>& args, const EngineVariant& variant,
                              const Env& env) {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--engine", variant.engine, "--no-compress", "-o", "p-" + variant.label + ".html"});
    return run_quorvex(RunOptions{all, dir.path(), with_env(env, variant)});
}

// The end of the JSON value (an array) that starts at `from`.
size_t end_of_array(const std::string& json, size_t from) {
    int depth = 0;
    bool in_string = false;
    for (size_t i = from; i < json.size(); ++i) {
        const char c = json[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']' && --depth == 0) {
            return i + 1;
        }
    }
    return json.size();
}

// A report payload with the rows of the changed, added and removed sections
// masked where they were cut to --max-rows: which rows a cut section keeps is up
// to each engine (its flag, the counts and the duplicate sections are not).
std::string mask_cut_sections(std::string json) {
    for (const char* name : {"\"changed\":{", "\"added\":{", "\"removed\":{"}) {
        const size_t section = json.find(name);
        if (section == std::string::npos) continue;
        const size_t rows = json.find("\"rows\":[", section);
        if (rows == std::string::npos) continue;
        const size_t from = rows + 7, to = end_of_array(json, from);
        if (json.compare(to, 17, ",\"truncated\":true") == 0) json.replace(from, to - from, "\"cut\"");
    }
    return json;
}

// Runs each engine beside the turbo engine on the same arguments (a compare
// command without outputs) and requires the same counts line but for the engine,
// status and report page but for the run's own fields; with `with_files` also
// the same summary and export files.
void expect_engines_as_turbo(const TempDir& dir, const std::vector<std::string>& args, bool with_files,
                             const std::vector<EngineVariant>& variants, const Env& env = {}) {
    auto run = [&](const EngineVariant& variant) {
        std::vector<std::string> all = args;
        if (with_files)
            all.insert(all.end(), {"--json", "j-" + variant.label + ".json", "--export-dir", "x-" + variant.label});
        return run_for_report(dir, all, variant, env);
    };
    // The turbo engine's notes on what reading met (checked against the
    // written files by the callers that know them); never an error.
    const e2e::RunResult turbo = run(kTurbo);
    // Nothing on stderr but the notes on what reading met and on numbers written
    // differently, which every engine gives alike.
    ASSERT_NE(turbo.status, 2) << turbo.err;
    ASSERT_TRUE(std::regex_match(
        e2e::without_not_compared_note(e2e::without_key_repeats_notes(e2e::without_cut_note(turbo.err))),
        std::regex("([AB]: [^\n]*\n)*(note: [^\n]*\n)?")))
        << turbo.err;
    const std::string turbo_payload = mask_run_fields(report_page::joined_payload(dir.read("p-turbo.html")));
    for (const EngineVariant& variant : variants) {
        SCOPED_TRACE(variant.label);
        const e2e::RunResult other = run(variant);
        // A note on a cut section names the run's own export folder.
        ASSERT_EQ(std::regex_replace(other.err, std::regex("folder x-" + variant.label + "\n"), "folder x-turbo\n"),
                  turbo.err);
        EXPECT_EQ(other.status, turbo.status);
        EXPECT_EQ(counts_only(other.out), with_engine_name(counts_only(turbo.out), variant.engine));
        const std::string payload =
            mask_run_fields(report_page::joined_payload(dir.read("p-" + variant.label + ".html")));
        EXPECT_EQ(mask_cut_sections(payload), mask_cut_sections(turbo_payload));
        if (with_files) {
            EXPECT_EQ(mask_run_fields(dir.read("j-" + variant.label + ".json")),
                      mask_run_fields(dir.read("j-turbo.json")));
            for (const char* name : {"/added.csv", "/removed.csv", "/changed.csv"})
                EXPECT_EQ(dir.read("x-" + variant.label + name), dir.read(std::string("x-turbo") + name)) << name;
        }
    }
}

// 200 random rounds (fewer under the sanitizers), dealt out over 24 parts.
class RandomSmallTables : public ::testing::TestWithParam<e2e::TestPart> {};

TEST_P(RandomSmallTables, AgreeWithTheReference) {
    std::mt19937_64 rng(20240601);
    for (size_t round = 0; round < scaled_cases(200); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Scenario sc = make_scenario(rng);
        int formats = static_cast<int>(rng() % 4);  // csv/csv, ndjson/csv, csv/ndjson, ndjson/ndjson
        bool crlf = rng() % 5 == 0;
        std::string name_a = formats & 1 ? "a.ndjson" : "a.csv";
        std::string name_b = formats & 2 ? "b.ndjson" : "b.csv";
        // An NDJSON side without rows has no header; keep those as CSV.
        if (sc.a.rows.empty()) name_a = "a.csv";
        if (sc.b.rows.empty()) name_b = "b.csv";
        const std::string text_a =
            name_a.ends_with(".csv") ? write_csv(sc.a, rng, crlf, "A", &sc.notes_a) : write_ndjson(sc.a, rng);
        const std::string text_b =
            name_b.ends_with(".csv") ? write_csv(sc.b, rng, crlf, "B", &sc.notes_b) : write_ndjson(sc.b, rng);
        std::vector<std::string> extra;
        if (rng() % 3 == 0) extra = {"--max-rows", std::to_string(1 + rng() % 3)};
        if (rng() % 2) extra.insert(extra.end(), {"--threads", std::to_string(1 + rng() % 8)});
        if (!GetParam().holds(round)) continue;
        TempDir dir;
        dir.write(name_a, text_a);
        dir.write(name_b, text_b);
        Expected e = reference_compare(sc.a, sc.b, sc.key, sc.switches);
        // Every other round folds the key hashes into a few bits, so that different
        // keys share hashes and the join's byte proofs meet wrong candidates.
        std::map<std::string, std::optional<std::string>> env;
        if (round % 4 == 1) env["QUORVEX_NARROW_HASH"] = "0";
        if (round % 4 == 3) env["QUORVEX_NARROW_HASH"] = "2";
        check_run(dir, name_a, name_b, sc, e, extra, env);
        const std::vector<EngineVariant> engines =
            name_a.ends_with(".csv") && name_b.ends_with(".csv") ? csv_engines() : ndjson_engines();
        for (const EngineVariant& variant : engines) {
            SCOPED_TRACE(variant.label);
            check_run(dir, name_a, name_b, sc, e, extra, env, variant);
            EXPECT_EQ(mask_run_fields(dir.read("s-" + variant.label + ".json")), mask_run_fields(dir.read("s.json")));
        }
        const std::string key = key_option(sc.key);
        std::vector<std::string> args = {"compare", name_a, name_b, "--key", key};
        auto sw = switch_args(sc.switches);
        args.insert(args.end(), sw.begin(), sw.end());
        args.insert(args.end(), extra.begin(), extra.end());
        expect_engines_as_turbo(dir, args, false, engines, env);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "A:\n" << dir.read(name_a) << "\nB:\n" << dir.read(name_b);
            return;
        }
    }
}

QUORVEX_TEST_PARTS(CompareDifferential, RandomSmallTables, 24);

// Random CSV text full of irregular spellings and invalid UTF-8, on every engine.
// The reference cannot say how such text reads, but the engines must read it
// alike, and compare the bytes as read under every switch.
std::string irregular_field(std::mt19937_64& rng) {
    static const std::vector<std::string> plain = {"a", "b",    "1",        "1.0",      " a", "a ", "A",
                                                   "",  "x\ry", "\xc3\xa9", "\xc3\x89", "  ", "2 "};
    static const std::vector<std::string> quoted = {"\"a\"",  "\"a,b\"", "\"q\"\"r\"", "\"l\nf\"", "\"\"",
                                                    "\"a\"x", "\"a\" ",  "\"b\"\"\"",  "\"x\ry\"", "\"1\"\r"};
    static const std::vector<std::string> stray = {"a\"b", "a\"\"", "x\r", "\r", "\"a\"\"b\"c"};
    switch (rng() % 8) {
        case 0:
        case 1:
            return quoted[rng() % quoted.size()];
        case 2:
            if (rng() % 2) return rng() % 2 ? "\xff" : "a\xfe";
            return stray[rng() % stray.size()];
        default:
            return plain[rng() % plain.size()];
    }
}

// The value rules of one round of the irregular-input tests: trim, ignore-case
// with empty-is-null, a tolerance, or none.
Switches irregular_round_switches(std::mt19937_64& rng) {
    Switches s;
    switch (rng() % 5) {
        case 0:
            s.trim = true;
            break;
        case 1:
            s.ignore_case = s.empty_is_null = true;
            break;
        case 2:
            s.tolerance = 0.5;
            break;
        default:
            break;
    }
    return s;
}

std::string irregular_record(std::mt19937_64& rng, size_t keys) {
    std::string line = std::to_string(rng() % keys);
    if (rng() % 6 == 0) line = irregular_field(rng);
    for (size_t f = 1 + rng() % 4; f > 0; --f) line += "," + irregular_field(rng);
    line += rng() % 3 == 0 ? "\r\n" : "\n";
    if (rng() % 10 == 0) line += rng() % 2 ? "\n" : "\r\n";  // a blank line
    return line;
}

// 120 random rounds (fewer under the sanitizers), dealt out over eight parts.
class IrregularCsv : public ::testing::TestWithParam<e2e::TestPart> {};

TEST_P(IrregularCsv, EnginesReadItAsTurbo) {
    std::mt19937_64 rng(31337);
    for (size_t round = 0; round < scaled_cases(120); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Switches s = irregular_round_switches(rng);
        const size_t keys = 2 + rng() % 12;
        std::vector<std::string> records;
        for (size_t r = rng() % 20; r > 0; --r) records.push_back(irregular_record(rng, keys));
        std::string a = "k,v,w\n", b = rng() % 4 == 0 ? "w,k,v,x\r\n" : "k,v,w\n";
        for (const auto& rec : records) a += rec;
        // B: A's records, some replaced, some dropped, in another order.
        std::shuffle(records.begin(), records.end(), rng);
        for (auto& rec : records) {
            if (rng() % 4 == 0) rec = irregular_record(rng, keys);
            if (rng() % 8 != 0) b += rec;
        }
        // Now and then a quoted field left open at the very end.
        if (rng() % 6 == 0) a += std::to_string(rng() % keys) + ",\"open" + (rng() % 2 ? "\n" : "");
        if (rng() % 6 == 0) b += std::to_string(rng() % keys) + ",x,\"op\"\"";
        if (!GetParam().holds(round)) continue;
        TempDir dir;
        dir.write("a.csv", a);
        dir.write("b.csv", b);
        std::vector<std::string> args = {"compare", "a.csv", "b.csv", "--key", "k"};
        auto sw = switch_args(s);
        args.insert(args.end(), sw.begin(), sw.end());
        expect_engines_as_turbo(dir, args, true, csv_engines());
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "A:\n" << a << "\nB:\n" << b;
            return;
        }
    }
}

QUORVEX_TEST_PARTS(CompareDifferential, IrregularCsv, 8);

// Random NDJSON text full of what only JSON spells (nested arrays and objects,
// booleans, bare numbers, escapes, null, members missing, repeated or first met
// late, lines that are no objects, blank lines, invalid UTF-8), on the sort-merge
// engine: it must read it as the turbo engine does, under every switch, exports
// included; one side now and then CSV.
std::string irregular_json_value(std::mt19937_64& rng) {
    static const std::vector<std::string> values = {"\"a\"",
                                                    "\"A \"",
                                                    "\"\"",
                                                    "\" \"",
                                                    "null",
                                                    "true",
                                                    "false",
                                                    "1",
                                                    "1.0",
                                                    "-2e3",
                                                    "0.5",
                                                    "\"1.00\"",
                                                    "\"caf\xC3\xA9\"",
                                                    "\"caf\\u00e9\"",
                                                    "\"CAF\xC3\x89\"",
                                                    "\"q\\\"r\"",
                                                    "\"l\\nb\"",
                                                    "\"\\ud83d\\ude00\"",
                                                    "[1, 2]",
                                                    "[]",
                                                    "{\"x\": [1, {\"y\": null}]}",
                                                    "{}",
                                                    "\"\xff\"",
                                                    "\"a\xfe\""};
    return values[rng() % values.size()];
}

std::string irregular_json_line(std::mt19937_64& rng, size_t keys) {
    static const std::vector<std::string> others = {"[1,2]", "42", "\"text\"", "not json", "{\"id\":", "{"};
    if (rng() % 12 == 0) return others[rng() % others.size()] + "\n";
    static const std::vector<std::string> names = {"v", "w", "late", "v"};
    std::vector<std::string> members;
    if (rng() % 8 != 0) {
        const std::string id = rng() % 6 == 0 ? irregular_json_value(rng) : std::to_string(rng() % keys);
        members.push_back("\"id\":" + (rng() % 2 ? id : "\"" + std::to_string(rng() % keys) + "\""));
    }
    for (size_t m = rng() % 4; m > 0; --m)
        members.push_back("\"" + names[rng() % names.size()] + "\":" + irregular_json_value(rng));
    std::shuffle(members.begin(), members.end(), rng);
    std::string line = "{";
    for (size_t i = 0; i < members.size(); ++i) line += (i ? (rng() % 2 ? ", " : ",") : "") + members[i];
    line += rng() % 4 == 0 ? " }\r\n" : "}\n";
    if (rng() % 10 == 0) line += rng() % 2 ? "\n" : " \t\n";  // a blank line
    return line;
}

// 96 random rounds (fewer under the sanitizers), dealt out over eight parts.
class IrregularNdjson : public ::testing::TestWithParam<e2e::TestPart> {};

TEST_P(IrregularNdjson, SortmergeReadsItAsTurbo) {
    std::mt19937_64 rng(4242);
    for (size_t round = 0; round < scaled_cases(96); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Switches s = irregular_round_switches(rng);
        const size_t keys = 2 + rng() % 12;
        std::vector<std::string> records;
        for (size_t r = rng() % 20; r > 0; --r) records.push_back(irregular_json_line(rng, keys));
        // The first line names the columns the plan starts from.
        std::string a = "{\"id\":\"0\",\"v\":\"a\"}\n", b = a;
        for (const auto& rec : records) a += rec;
        std::shuffle(records.begin(), records.end(), rng);
        for (auto& rec : records) {
            if (rng() % 4 == 0) rec = irregular_json_line(rng, keys);
            if (rng() % 8 != 0) b += rec;
        }
        // Now and then B as CSV.
        const bool csv_b = rng() % 5 == 0;
        if (csv_b) {
            b = "id,v,w\n0,a,\n";
            for (size_t r = rng() % 10; r > 0; --r)
                b += std::to_string(rng() % keys) + "," + (rng() % 2 ? "a" : "\"[1, 2]\"") + "," +
                     (rng() % 2 ? "true" : "") + "\n";
        }
        const std::string name_b = csv_b ? "b.csv" : "b.ndjson";
        std::vector<std::string> extra;
        if (rng() % 3 == 0) extra = {"--max-rows", std::to_string(1 + rng() % 3)};
        if (!GetParam().holds(round)) continue;
        TempDir dir;
        dir.write("a.ndjson", a);
        dir.write(name_b, b);
        std::vector<std::string> args = {"compare", "a.ndjson", name_b, "--key", "id"};
        auto sw = switch_args(s);
        args.insert(args.end(), sw.begin(), sw.end());
        args.insert(args.end(), extra.begin(), extra.end());
        expect_engines_as_turbo(dir, args, true, ndjson_engines());
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "A:\n" << a << "\nB:\n" << b;
            return;
        }
    }
}

QUORVEX_TEST_PARTS(CompareDifferential, IrregularNdjson, 8);

// Large inputs (over 4 MiB a side, so that the sweep really splits, with quoted
// line breaks near the split points): every thread count gives the same outputs,
// and they agree with the reference, absurd counts included.
TEST(CompareDifferential, ThreadCountInvariance) {
    std::mt19937_64 rng(77);
    Scenario sc;
    sc.key = {"id"};
    sc.a.header = sc.b.header = {"id", "name", "amount", "note"};
    const size_t rows = 110000;
    for (size_t i = 0; i < rows; ++i) {
        std::string id = std::to_string((i * 7919) % (rows + 5000));
        Row r = {id, "name " + std::to_string(i % 977), std::to_string(i % 1000) + ".5",
                 i % 50 == 0 ? Cell("multi\nline, \"quoted\"") : Cell("note number " + std::to_string(i))};
        sc.a.rows.push_back(r);
        if (i % 11 == 0) continue;
        if (i % 13 == 0) r[2] = std::to_string(i % 1000) + ".75";
        if (i % 17 == 0) r[3] = std::nullopt;
        sc.b.rows.push_back(r);
        if (i % 101 == 0) sc.b.rows.push_back(r);
    }
    for (size_t i = 0; i < 3000; ++i) sc.b.rows.push_back({"new" + std::to_string(i), "n", "1", std::nullopt});
    TempDir dir;
    dir.write("a.csv", write_csv(sc.a, rng, false, "A", &sc.notes_a));
    dir.write("b.csv", write_csv(sc.b, rng, false, "B", &sc.notes_b));
    ASSERT_GT(std::filesystem::file_size(dir.path() / "a.csv"), 4u << 20);
    Expected e = reference_compare(sc.a, sc.b, sc.key, sc.switches);
    // Counts beyond what the machine can use run with a sane number of workers.
    for (const char* threads : {"1", "2", "8", "100000", "18446744073709551615"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        check_run(dir, "a.csv", "b.csv", sc, e, {"--threads", threads, "--max-rows", "5"});
    }
    // The other engines; the sort-merge engine's small batch gives each side
    // hundreds of runs, more than one merge reads at once.
    const auto engines = csv_engines("65536");
    for (const EngineVariant& variant : engines) {
        SCOPED_TRACE(variant.label);
        check_run(dir, "a.csv", "b.csv", sc, e, {"--max-rows", "5"}, {}, variant);
    }
    expect_engines_as_turbo(dir, {"compare", "a.csv", "b.csv", "--key", "id"}, false, engines);
    // The same A as newline-delimited JSON.
    dir.write("a.ndjson", write_ndjson(sc.a, rng));
    for (const char* threads : {"1", "8"}) {
        SCOPED_TRACE(std::string("NDJSON, threads ") + threads);
        check_run(dir, "a.ndjson", "b.csv", sc, e, {"--threads", threads, "--max-rows", "5"});
    }
    for (const EngineVariant& variant : ndjson_engines("65536")) {
        SCOPED_TRACE("NDJSON, " + variant.label);
        check_run(dir, "a.ndjson", "b.csv", sc, e, {"--max-rows", "5"}, {}, variant);
    }
}

}  // namespace
