// An input truncated after both sides were swept and indexed, while the turbo
// engine joins them: the rows that lay past the new end now read as zero pages.
// Each row's scan stays within the row the sweep found, and the join notices the
// fault and stops with the changed input's error instead of scanning the zeros
// over and over. Each case runs in a child process, since a fault is remembered
// for the rest of the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/mapping_faults.h"
#include "diff/column_plan.h"
#include "engine/turbo/key_index.h"
#include "engine/turbo/turbo_engine.h"
#include "engine/turbo/two_pass_join.h"
#include "input/open_input.h"
#include "temp_dir.h"

using namespace quorvex;

namespace {

std::string csv_rows(size_t rows, const std::string& tag) {
    std::string out = "id,name,note\n";
    for (size_t i = 0; i < rows; ++i)
        out += std::to_string(i) + ",n" + std::to_string(i % 977) + "," + tag + std::to_string(i) + "\n";
    return out;
}

std::string ndjson_rows(size_t rows, const std::string& tag) {
    std::string out;
    for (size_t i = 0; i < rows; ++i)
        out += "{\"id\":" + std::to_string(i) + ",\"name\":\"n" + std::to_string(i % 977) + "\",\"note\":\"" + tag +
               std::to_string(i) + "\"}\n";
    return out;
}

// Opens, lays out and indexes both files, truncates `victim` to a quarter of its
// size and joins. Exit codes name the step that went wrong.
[[noreturn]] void join_after_truncating(const std::string& path_a, const std::string& path_b,
                                        const std::string& victim) {
    // A safety net only: a join that scans the zeros row after row would run for hours.
    ::alarm(300);
    EngineSettings settings;
    settings.key = {"id"};
    settings.threads = 2;
    settings.max_rows = 10;
    settings.keep_rows = true;
    settings.memory_budget = UINT64_MAX;
    auto input_a = open_input(path_a, std::nullopt);
    auto input_b = open_input(path_b, std::nullopt);
    if (!input_a || !input_b) std::_Exit(10);
    auto columns = resolve_column_plan(input_column_names(*input_a), input_column_names(*input_b), settings);
    if (!columns) std::_Exit(11);
    ReaderContext context;
    context.wanted = settings.key;
    context.wanted.insert(context.wanted.end(), columns->compared.begin(), columns->compared.end());
    context.key_count = 1;
    context.threads = 1;
    context.settings = &settings;
    auto a = load_and_index_side(context, std::move(*input_a), false, "A ");
    auto b = load_and_index_side(context, std::move(*input_b), true, "B ");
    if (!a || !b || any_mapping_faulted()) std::_Exit(12);

    const off_t size = static_cast<off_t>(read_file(victim).size());
    if (::truncate(victim.c_str(), size / 4) != 0) std::_Exit(13);
    const JoinInputs join{a->side, a->index, b->side, b->index, settings, columns->compared};
    auto joined = run_two_pass_join(join, false);
    if (joined) std::_Exit(14);  // the rows past the new end were joined as if they meant something
    if (joined.error().message != changed_input_message(victim)) std::_Exit(15);
    if (changed_input_path() != victim) std::_Exit(16);
    std::_Exit(0);
}

TEST(TruncatedJoin, StopsWithTheChangedInputsError) {
    TempDir dir;
    const size_t rows = 250000;
    struct Case {
        std::string a, b;
        bool truncate_a;
    };
    const std::vector<Case> cases = {{"a.csv", "b.csv", true}, {"a.csv", "b.csv", false}, {"a.ndjson", "b.csv", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.truncate_a ? c.a : c.b);
        // Whole again for every case: the child truncates one of them for good.
        const auto write = [&](const std::string& name, const std::string& tag) {
            return dir.write(name, name.ends_with(".csv") ? csv_rows(rows, tag) : ndjson_rows(rows, tag));
        };
        const std::string a = write(c.a, "a"), b = write(c.b, "b");
        EXPECT_EXIT(join_after_truncating(a, b, c.truncate_a ? a : b), testing::ExitedWithCode(0), "");
    }
}

}  // namespace
