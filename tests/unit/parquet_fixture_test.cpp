// Reads every Parquet file written by the independent writers of
// tools/parquet-fixtures (DuckDB, parquet-wasm, parquetjs) and compares each cell
// with the text the writer's values must render as.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "parquet_fixtures.h"
#include "parquet_test_writer.h"

using namespace quorvex;
using namespace quorvex::testing;
using namespace parquet_fixtures;

namespace {

// Fixture files are read from the parquet folder under the test data directory named by the
// QUORVEX_TEST_DATA macro.
const std::string kDir = std::string(QUORVEX_TEST_DATA) + "/parquet/";

// Prints a cell quoted, or null when absent, so an empty string and a null look different in
// failure messages.
std::string show(const std::optional<std::string>& cell) { return cell ? "\"" + *cell + "\"" : "null"; }

// Parameterised over the manifest's fixtures, giving one test per file.
class ParquetFixtures : public ::testing::TestWithParam<Fixture> {};

TEST_P(ParquetFixtures, EveryCellReadsAsWritten) {
    const Fixture& f = GetParam();
    std::string bytes = slurp(kDir + f.file);
    ASSERT_GT(bytes.size(), 12u) << f.file;
    auto table = read_parquet_table(bytes);
    // An expected entry starting with '!' means the file must be refused, and the rest of the
    // entry is the exact message.
    if (f.expected[0] == '!') {
        ASSERT_FALSE(table) << f.file << " should be refused";
        EXPECT_EQ(table.error().message, f.expected.substr(1));
        return;
    }
    ASSERT_TRUE(table) << f.file << ": " << table.error().message;
    // Parsed expectation files are kept for the whole run, keyed by file name, so fixtures that
    // share one are parsed once.
    static std::map<std::string, std::vector<Cells>> cache;
    auto it = cache.find(f.expected);
    if (it == cache.end()) it = cache.emplace(f.expected, parse_expected(slurp(kDir + f.expected))).first;
    const std::vector<Cells>& want = it->second;
    ASSERT_FALSE(want.empty());
    // Row 0 of the expectation holds the column names and data rows follow it, hence the + 1
    // below.
    ASSERT_EQ(table->names.size(), want[0].size());
    for (size_t c = 0; c < want[0].size(); ++c) EXPECT_EQ(table->names[c], *want[0][c]);
    ASSERT_EQ(table->rows.size() + 1, want.size()) << f.file;
    int mismatches = 0;
    // Reporting stops after 10 mismatches per file so one broken column does not flood the output.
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

INSTANTIATE_TEST_SUITE_P(Writers, ParquetFixtures, ::testing::ValuesIn(manifest(kDir)),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                             // Test names are the file name up to its first dot, with every
                             // non-alphanumeric character replaced by '_' so the name is one gtest
                             // accepts.
                             std::string name = info.param.file.substr(0, info.param.file.find('.'));
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace

namespace {

// The fixtures together cover the matrix of page versions, codecs, encodings,
// physical types and nullability; regenerating them must not lose a cell of it.
TEST(ParquetFixtureCoverage, TheMatrixIsCovered) {
    // seen collects a descriptive string for each combination found, and wanted is built in the
    // same format and checked against it.
    std::set<std::string> seen;
    for (const Fixture& f : manifest(kDir)) {
        std::string file = slurp(kDir + f.file);
        auto meta = read_parquet_metadata(footer_bytes(file));
        // Files whose footer is refused, such as the refusal fixtures, add nothing.
        if (!meta) continue;
        for (const auto& group : meta->row_groups) {
            for (size_t c = 0; c < group.chunks.size(); ++c) {
                const ColumnChunkInfo& chunk = group.chunks[c];
                const ParquetColumnInfo& column = meta->columns[c];
                std::string nullability = column.optional ? "optional" : "required";
                seen.insert("type " + std::to_string(static_cast<int>(column.physical_type)) + " " + nullability);
                // A chunk starts at its dictionary page if that comes first. The walk ends at the
                // chunk's compressed size or once the declared value count has been seen in data
                // pages.
                uint64_t offset = static_cast<uint64_t>(chunk.data_page_offset);
                if (chunk.has_dictionary_page)
                    offset = std::min(offset, static_cast<uint64_t>(chunk.dictionary_page_offset));
                uint64_t end = offset + static_cast<uint64_t>(chunk.total_compressed_size), values = 0;
                while (offset < end && values < static_cast<uint64_t>(chunk.num_values)) {
                    auto h = read_page_header(file, offset);
                    ASSERT_TRUE(h) << f.file;
                    if (h->page_type == kDataPage || h->page_type == kDataPageV2) {
                        std::string version = h->page_type == kDataPage ? "v1" : "v2";
                        seen.insert(version + " codec " + std::to_string(static_cast<int>(chunk.codec)));
                        seen.insert(version + " encoding " + std::to_string(h->encoding));
                        seen.insert(version + " " + nullability);
                        values += h->num_values;
                    }
                    if (h->page_type == kDictionaryPage) seen.insert("dictionary page");
                    // The next header begins right after this page's compressed body.
                    offset = h->data_start + h->compressed_page_size;
                }
            }
        }
    }
    std::vector<std::string> wanted = {"dictionary page"};
    for (std::string version : {"v1", "v2"}) {
        for (int codec = 0; codec < 5; ++codec) wanted.push_back(version + " codec " + std::to_string(codec));
        for (int encoding : {0, 3, 5, 6, 7, 8}) wanted.push_back(version + " encoding " + std::to_string(encoding));
        wanted.push_back(version + " optional");
        wanted.push_back(version + " required");
    }
    // Encoding 2 is required of version 1 pages only.
    wanted.push_back("v1 encoding 2");
    for (int type = 0; type < 8; ++type)
        for (std::string nullability : {"optional", "required"})
            wanted.push_back("type " + std::to_string(type) + " " + nullability);
    for (const auto& w : wanted) EXPECT_TRUE(seen.count(w)) << "no fixture has " << w;
}

}  // namespace
