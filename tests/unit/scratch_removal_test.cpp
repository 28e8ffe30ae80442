// The sort-merge engine's scratch folder goes also when the process has no file
// descriptor left to list it with: by the names of the side folders and run
// files it made.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "descriptors.h"
#include "engine/sortmerge/run_file.h"
#include "engine/sortmerge/scratch_folder.h"
#include "temp_dir.h"

using namespace quorvex;
namespace fs = std::filesystem;

namespace {

// A scratch folder in `dir` with runs 0-2 in side a and 0-1 in side b (each run
// one row), every descriptor but the guard's closed. Exits with 9 on a failure.
SpillDirGuard scratch_with_runs(const TempDir& dir) {
    auto guard = create_spill_dir_in(dir.path().string());
    if (!guard) std::_Exit(9);
    for (const auto& [name, runs] : {std::pair{"a", 3}, std::pair{"b", 2}}) {
        auto side = guard->create_side(name);
        if (!side) std::_Exit(9);
        for (int i = 0; i < runs; ++i) {
            auto writer = RunWriter::create(*side, side->next_run_number());
            if (!writer || !writer->write_row(std::string(1, '\x02') + "x") || !writer->finish()) std::_Exit(9);
        }
    }
    return std::move(*guard);
}

TEST(ScratchRemoval, GoesByNameWhenNoDescriptorIsLeft) {
    for (int spare : {0, 1, 2}) {
        SCOPED_TRACE(spare);
        TempDir dir;
        EXPECT_EXIT(
            {
                SpillDirGuard scratch = scratch_with_runs(dir);
                DescriptorsUsedUp used(spare);
                scratch.remove();
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "");
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{});
    }
}

TEST(ScratchRemoval, SignalWithNoDescriptorLeftRemovesTheFolder) {
    TempDir dir;
    EXPECT_EXIT(
        {
            SpillDirGuard scratch = scratch_with_runs(dir);
            DescriptorsUsedUp used(0);
            std::raise(SIGTERM);
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{});
}

// Only what the owner made goes by name: a file someone else put into a side
// folder keeps that folder (and so the scratch folder) in place, and the
// removal says so.
TEST(ScratchRemoval, ByNameRemovesOnlyWhatWasMade) {
    TempDir dir;
    SpillDirGuard scratch = scratch_with_runs(dir);
    const fs::path path = scratch.path();
    dir.write(path.filename().string() + "/a/other", "x");
    ScratchContents contents;
    std::memcpy(contents.sides[0].name, "a", 2);
    contents.sides[0].runs = 3;
    contents.side_count = 1;
    EXPECT_EQ(remove_scratch_by_name(path.c_str(), &contents), ENOTEMPTY);
    EXPECT_EQ(names_in(path / "a"), std::set<std::string>{"other"});
    EXPECT_EQ(names_in(path / "b"), (std::set<std::string>{"run-0.bin", "run-1.bin"}));
}

}  // namespace
