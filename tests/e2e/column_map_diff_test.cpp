// Random small tables compared twice: as they are, and with some of B's columns
// (key columns among them) renamed and mapped back with --map. Both runs must
// give the same outputs, the mapped columns shown as "name (name in B)".
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine_outputs.h"
#include "random_tables.h"
#include "test_parts.h"
#include "test_scale.h"

using namespace e2e;
using namespace e2e::random_tables;

namespace {

using Renames = std::map<std::string, std::string>;  // B's column as A names it -> its name in B

std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string shown(const std::string& name, const Renames& renames) {
    auto it = renames.find(name);
    return it == renames.end() ? name : name + " (" + it->second + ")";
}

// The baseline's JSON with each mapped name shown as the mapped run shows it.
std::string json_as_mapped(std::string json, const Renames& renames) {
    for (const auto& [name, in_b] : renames)
        json = replaced_all(json, "\"" + name + "\"", "\"" + shown(name, renames) + "\"");
    return json;
}

// The baseline's standard error (its notes name columns) with each mapped name
// shown as the mapped run shows it: the name as a word of its own.
std::string notes_as_mapped(const std::string& err, const Renames& renames) {
    auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::string out;
    size_t i = 0;
    while (i < err.size()) {
        size_t j = i;
        while (j < err.size() && word_char(err[j])) ++j;
        if (j == i) {
            out += err[i++];
            continue;
        }
        out += shown(err.substr(i, j - i), renames);
        i = j;
    }
    return out;
}

// The baseline's export file with its header's mapped names as the mapped run shows them.
std::string export_as_mapped(const std::string& csv, const Renames& renames) {
    const size_t end = csv.find('\n');
    if (end == std::string::npos) return csv;
    std::string header;
    size_t start = 0;
    while (start <= end) {
        size_t comma = csv.find(',', start);
        if (comma == std::string::npos || comma > end) comma = end;
        std::string field = csv.substr(start, comma - start);
        std::string side;
        if (field.ends_with(" (A)") || field.ends_with(" (B)")) {
            side = field.substr(field.size() - 4);
            field.resize(field.size() - 4);
        }
        header += (header.empty() ? "" : ",") + shown(field, renames) + side;
        start = comma + 1;
    }
    if (!header.ends_with(",changed_columns")) return header + csv.substr(end);
    // changed.csv: each record's last field names its changed columns, joined by ';'.
    std::string out = header;
    bool quoted = false;
    size_t field_start = end + 1;
    out += '\n';
    for (size_t i = end + 1; i < csv.size(); ++i) {
        const char c = csv[i];
        if (c == '"') quoted = !quoted;
        if (quoted || (c != ',' && c != '\n')) continue;
        if (c == ',') {
            out += csv.substr(field_start, i + 1 - field_start);
        } else {
            std::string names, list = csv.substr(field_start, i - field_start);
            for (size_t from = 0; from <= list.size();) {
                size_t semi = list.find(';', from);
                if (semi == std::string::npos) semi = list.size();
                names += (names.empty() ? "" : ";") + shown(list.substr(from, semi - from), renames);
                from = semi + 1;
            }
            out += names + "\n";
        }
        field_start = i + 1;
    }
    return out;
}

// B's text with the renamed columns under their new names: the CSV header line,
// or the NDJSON member names.
std::string renamed_text(const std::string& text, bool ndjson, const Renames& renames) {
    if (ndjson) {
        std::string out = text;
        for (const auto& [name, in_b] : renames) out = replaced_all(out, "\"" + name + "\":", "\"" + in_b + "\":");
        return out;
    }
    const size_t end = text.find_first_of("\r\n");
    std::string header = "," + text.substr(0, end) + ",";
    for (const auto& [name, in_b] : renames) header = replaced_all(header, "," + name + ",", "," + in_b + ",");
    return header.substr(1, header.size() - 2) + text.substr(end);
}

class MappedSmallTables : public ::testing::TestWithParam<TestPart> {};

TEST_P(MappedSmallTables, AgreeWithTheUnmappedRun) {
    std::mt19937_64 rng(20261216);
    for (size_t round = 0; round < scaled_cases(60); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Scenario sc = make_scenario(rng);
        const int formats = static_cast<int>(rng() % 4);
        std::string name_a = formats & 1 ? "a.ndjson" : "a.csv";
        std::string name_b = formats & 2 ? "b.ndjson" : "b.csv";
        if (sc.a.rows.empty()) name_a = "a.csv";
        if (sc.b.rows.empty()) name_b = "b.csv";
        const std::string text_a = name_a.ends_with(".csv") ? write_csv(sc.a, rng, false) : write_ndjson(sc.a, rng);
        const std::string text_b = name_b.ends_with(".csv") ? write_csv(sc.b, rng, false) : write_ndjson(sc.b, rng);
        Renames renames;
        std::string map;
        for (const auto& name : sc.b.header) {
            if (name == "only_b" || rng() % 2 == 0) continue;
            renames[name] = name + "_in_b";
            map += (map.empty() ? "" : ",") + name + "=" + name + "_in_b";
        }
        if (!GetParam().holds(round) || renames.empty()) continue;

        TempDir plain_dir, mapped_dir;
        for (const TempDir* dir : {&plain_dir, &mapped_dir}) dir->write(name_a, text_a);
        plain_dir.write(name_b, text_b);
        mapped_dir.write(name_b, renamed_text(text_b, name_b.ends_with(".ndjson"), renames));

        std::vector<std::string> options = {"--key", key_option(sc.key)};
        for (const auto& s : switch_args(sc.switches)) options.push_back(s);
        std::vector<std::string> engines = {"turbo"};
        if (name_a.ends_with(".csv") && name_b.ends_with(".csv"))
            engines.insert(engines.end(), {"native", "sortmerge"});
        for (const std::string& engine : engines) {
            SCOPED_TRACE(engine + " --map " + map);
            std::vector<std::string> run = options;
            run.insert(run.end(), {"--engine", engine});
            RunOutputs want = compare_outputs(plain_dir, name_a, name_b, run);
            run.insert(run.end(), {"--map", map});
            const RunOutputs got = compare_outputs(mapped_dir, name_a, name_b, run);
            want.err = notes_as_mapped(want.err, renames);
            want.summary = json_as_mapped(want.summary, renames);
            want.report = json_as_mapped(want.report, renames);
            for (auto& [file, text] : want.exports) text = export_as_mapped(text, renames);
            expect_same_outputs(got, want);
        }
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "A:\n" << text_a << "\nB:\n" << mapped_dir.read(name_b);
            return;
        }
    }
}

QUORVEX_TEST_PARTS(ColumnMapDifferential, MappedSmallTables, 3);

}  // namespace
