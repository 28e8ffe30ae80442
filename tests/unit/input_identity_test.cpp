// Watched inputs: whoever opens an input notes what the file was, and the watch
// tells afterwards whether it still is: shortened by a few bytes, rewritten with
// the same size, or replaced between two opens.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/input_identity.h"
#include "base/mapping_faults.h"
#include "input/csv_record.h"
#include "input/open_input.h"
#include "temp_dir.h"

using namespace quorvex;

namespace {

// Sets the file's modification time `seconds` into the past, so that a later
// write gives it another one even on a coarse clock.
void age_file(const std::string& path, time_t seconds) {
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec -= seconds;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

using Opener = std::function<bool(const std::string&)>;

bool open_mapped(const std::string& path) { return static_cast<bool>(map_input_file(path)); }
bool open_for_reading(const std::string& path) { return static_cast<bool>(open_csv_reader(path, std::nullopt)); }

TEST(InputIdentity, AnInputThatChangedAfterItWasOpenedIsNamed) {
    TempDir dir;
    const std::string text = "id,note\n1,one\n2,two\n3,three\n";
    struct Case {
        std::string name;
        std::function<void(const std::string&)> change;  // none: left as it is
    };
    const std::vector<Case> cases = {
        {"kept", nullptr},
        {"shortened", [&](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), text.size() - 3), 0); }},
        {"rewritten", [](const std::string& p) { write_file(p, "id,note\n1,one\n2,two\n3,THREE\n"); }},
        {"replaced",
         [&](const std::string& p) {
             const std::string other = p + ".new";
             write_file(other, text);
             ASSERT_EQ(std::rename(other.c_str(), p.c_str()), 0);
         }},
    };
    for (const auto& [opener_name, opener] :
         std::vector<std::pair<std::string, Opener>>{{"mapped", open_mapped}, {"read", open_for_reading}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(opener_name + " " + c.name);
            const std::string path = dir.write(c.name + ".csv", text);
            age_file(path, 10);
            const InputWatch watch({path});
            ASSERT_TRUE(opener(path));
            EXPECT_EQ(watch.changed_input(), std::nullopt);
            if (!c.change) continue;
            c.change(path);
            EXPECT_EQ(watch.changed_input(), path);
            EXPECT_EQ(changed_input_message(*watch.changed_input()), path + " changed while it was being read");
        }
    }
}

TEST(InputIdentity, ASecondOpenOfAnotherFileIsAChange) {
    TempDir dir;
    const std::string path = dir.write("a.csv", "id\n1\n");
    age_file(path, 10);
    const InputWatch watch({path});
    ASSERT_TRUE(map_input_file(path));
    dir.write("a.csv", "id\n2\n");
    ASSERT_TRUE(open_csv_reader(path, std::nullopt));
    // Put back as it was first: the second open still read another file.
    dir.write("a.csv", "id\n1\n");
    age_file(path, 10);
    EXPECT_EQ(watch.changed_input(), path);
}

TEST(InputIdentity, OnlyWatchedOpenedInputsAreLookedAt) {
    TempDir dir;
    const std::string opened = dir.write("opened.csv", "id\n1\n");
    const std::string unopened = dir.write("unopened.csv", "id\n1\n");
    const std::string unwatched = dir.write("unwatched.csv", "id\n1\n");
    const InputWatch watch({opened, unopened});
    ASSERT_TRUE(map_input_file(opened));
    ASSERT_TRUE(map_input_file(unwatched));
    ASSERT_EQ(::truncate(unopened.c_str(), 1), 0);
    ASSERT_EQ(::truncate(unwatched.c_str(), 1), 0);
    EXPECT_EQ(watch.changed_input(), std::nullopt);
    {
        // A watch of its own sees only its own paths.
        const InputWatch other({unwatched});
        EXPECT_EQ(other.changed_input(), std::nullopt);
    }
    EXPECT_EQ(watch.changed_input(), std::nullopt);
}

}  // namespace
