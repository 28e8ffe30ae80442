// Reads every Parquet file written by the independent writers of
// tools/parquet-fixtures (DuckDB, parquet-wasm, parquetjs) and compares each cell
// with the text the writer's values must render as.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "parquet_test_writer.h"

using namespace quorvex;
using namespace quorvex::testing;

namespace {

const std::string kDir = std::string(QUORVEX_TEST_DATA) + "/parquet/";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

using Cells = std::vector<std::optional<std::string>>;

// The expected CSV: \N is null, every other cell is quoted with doubled quotes.
std::vector<Cells> parse_expected(const std::string& text) {
    std::vector<Cells> lines;
    Cells line;
    size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "\\N") == 0) {
            line.push_back(std::nullopt);
            i += 2;
        } else {
            EXPECT_EQ(text[i], '"') << "at byte " << i;
            std::string cell;
            ++i;
            for (;;) {
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        cell += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                cell += text[i++];
            }
            line.push_back(std::move(cell));
        }
        if (i < text.size() && text[i] == ',') {
            ++i;
        } else {
            EXPECT_EQ(text[i], '\n');
            ++i;
            lines.push_back(std::move(line));
            line.clear();
        }
    }
    return lines;
}

struct Fixture {
    std::string file;
    std::string expected;  // a CSV name, or "!" and the error
};

std::vector<Fixture> manifest() {
    std::vector<Fixture> out;
    std::istringstream in(slurp(kDir + "manifest.tsv"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        size_t tab = line.find('\t');
        out.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
    return out;
}

std::string show(const std::optional<std::string>& cell) { return cell ? "\"" + *cell + "\"" : "null"; }

class ParquetFixtures : public ::testing::TestWithParam<Fixture> {};

TEST_P(ParquetFixtures, EveryCellReadsAsWritten) {
    const Fixture& f = GetParam();
    std::string bytes = slurp(kDir + f.file);
    ASSERT_GT(bytes.size(), 12u) << f.file;
    auto table = read_parquet_table(bytes);
    if (f.expected[0] == '!') {
        ASSERT_FALSE(table) << f.file << " should be refused";
        EXPECT_EQ(table.error().message, f.expected.substr(1));
        return;
    }
    ASSERT_TRUE(table) << f.file << ": " << table.error().message;
    static std::map<std::string, std::vector<Cells>> cache;
    auto it = cache.find(f.expected);
    if (it == cache.end()) it = cache.emplace(f.expected, parse_expected(slurp(kDir + f.expected))).first;
    const std::vector<Cells>& want = it->second;
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(table->names.size(), want[0].size());
    for (size_t c = 0; c < want[0].size(); ++c) EXPECT_EQ(table->names[c], *want[0][c]);
    ASSERT_EQ(table->rows.size() + 1, want.size()) << f.file;
    int mismatches = 0;
    for (size_t r = 0; r < table->rows.size() && mismatches < 10; ++r) {
        for (size_t c = 0; c < want[0].size() && mismatches < 10; ++c) {
            if (table->rows[r][c] != want[r + 1][c]) {
                ++mismatches;
                ADD_FAILURE() << f.file << " row " << r << " column " << table->names[c] << ": read "
                              << show(table->rows[r][c]) << ", written " << show(want[r + 1][c]);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, ParquetFixtures, ::testing::ValuesIn(manifest()),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                             std::string name = info.param.file.substr(0, info.param.file.find('.'));
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
