// The random pairs of the compare differential test, given compressed: both
// sides as gzip members, both as zstd frames (each text cut at random points,
// a piece per member or frame), and one side compressed beside a plain other.
// Every engine that reads the pair (turbo, native and sort-merge for CSV; turbo
// for NDJSON) must give what it gives on the plain files: the same status,
// counts line, summary (without the run's details and the input files' lines),
// report sections and export files.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "compressed_text.h"
#include "engine_outputs.h"
#include "harness.h"
#include "not_compared_note.h"
#include "random_tables.h"
#include "report_cut_note.h"
#include "test_parts.h"
#include "test_scale.h"

using e2e::TempDir;
using namespace e2e::random_tables;

namespace {

// `text` cut at up to two random points (a piece may be empty).
std::vector<std::string_view> random_pieces(std::string_view text, std::mt19937_64& rng) {
    std::vector<size_t> cuts = {0, text.size()};
    for (size_t n = rng() % 3; n > 0; --n) cuts.push_back(text.empty() ? 0 : rng() % (text.size() + 1));
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::string_view> pieces;
    for (size_t i = 1; i < cuts.size(); ++i) pieces.push_back(text.substr(cuts[i - 1], cuts[i] - cuts[i - 1]));
    return pieces;
}

std::string as_gzip_members(std::string_view text, std::mt19937_64& rng) {
    std::string out;
    for (std::string_view piece : random_pieces(text, rng)) out += gzip_member(piece);
    return out;
}

std::string as_zstd_frames(std::string_view text, std::mt19937_64& rng) {
    std::string out;
    for (std::string_view piece : random_pieces(text, rng)) out += zstd_frame(piece);
    return out;
}

// One way of handing over a pair: the file names of A and B.
struct Form {
    std::string label, a, b;
};

// 24 random rounds (fewer under the sanitizers), dealt out over four parts.
class CompressedEnginesDiff : public ::testing::TestWithParam<e2e::TestPart> {};

TEST_P(CompressedEnginesDiff, CompressedPairsCompareAsTheirText) {
    std::mt19937_64 rng(20261216);
    for (size_t round = 0; round < scaled_cases(24); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Scenario sc = make_scenario(rng);
        const int formats = static_cast<int>(rng() % 3);  // csv/csv, ndjson/csv, csv/ndjson
        const bool json_a = formats == 1 && !sc.a.rows.empty(), json_b = formats == 2 && !sc.b.rows.empty();
        const bool crlf = rng() % 5 == 0;
        const std::string ext_a = json_a ? ".ndjson" : ".csv", ext_b = json_b ? ".ndjson" : ".csv";
        const std::string text_a = json_a ? write_ndjson(sc.a, rng) : write_csv(sc.a, rng, crlf, "A", &sc.notes_a);
        const std::string text_b = json_b ? write_ndjson(sc.b, rng) : write_csv(sc.b, rng, crlf, "B", &sc.notes_b);
        const std::string gz_a = as_gzip_members(text_a, rng), gz_b = as_gzip_members(text_b, rng);
        const std::string zst_a = as_zstd_frames(text_a, rng), zst_b = as_zstd_frames(text_b, rng);
        const std::string key = key_option(sc.key);
        std::vector<std::string> options = {"--key", key};
        const auto switches = switch_args(sc.switches);
        options.insert(options.end(), switches.begin(), switches.end());
        if (rng() % 3 == 0) options.insert(options.end(), {"--max-rows", std::to_string(1 + rng() % 3)});
        if (rng() % 2) options.insert(options.end(), {"--threads", std::to_string(1 + rng() % 8)});
        if (!GetParam().holds(round)) continue;

        TempDir dir;
        dir.write("a" + ext_a, text_a);
        dir.write("b" + ext_b, text_b);
        dir.write("a.gz", gz_a);
        dir.write("b.gz", gz_b);
        dir.write("a.zst", zst_a);
        dir.write("b.zst", zst_b);
        const std::vector<Form> forms = {{"gzip", "a.gz", "b.gz"},
                                         {"zstd", "a.zst", "b.zst"},
                                         {"gzip and plain", "a.gz", "b" + ext_b},
                                         {"plain and zstd", "a" + ext_a, "b.zst"}};
        std::vector<std::string> engines = {"turbo"};
        if (!json_a && !json_b) engines.insert(engines.end(), {"native", "sortmerge"});
        for (const std::string& engine : engines) {
            SCOPED_TRACE(engine);
            std::vector<std::string> with_engine = options;
            with_engine.insert(with_engine.end(), {"--engine", engine});
            const e2e::RunOutputs plain = e2e::compare_outputs(dir, "a" + ext_a, "b" + ext_b, with_engine);
            ASSERT_EQ(e2e::without_not_compared_note(e2e::without_cut_note(plain.err)), sc.notes_a + sc.notes_b);
            ASSERT_TRUE(plain.status == 0 || plain.status == 1) << plain.status;
            ASSERT_NE(plain.report, "no payload");
            for (const Form& form : forms) {
                SCOPED_TRACE(form.label);
                e2e::expect_same_outputs(e2e::compare_outputs(dir, form.a, form.b, with_engine), plain);
            }
        }
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "A:\n" << text_a << "\nB:\n" << text_b;
            return;
        }
    }
}

QUORVEX_TEST_PARTS(CompressedDifferential, CompressedEnginesDiff, 4);

}  // namespace
