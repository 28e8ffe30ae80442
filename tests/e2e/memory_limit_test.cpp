// The compare command with too little memory (as under `ulimit -v`): whichever
// allocation fails, on whichever thread, the run ends with one worded error and
// status 2 ("out of memory: {} needs {}", or a mapping the system refuses), or it
// succeeds; never an internal failure, an abort or a second message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "report_cut_note.h"

using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;

namespace {

// 300,000 rows a side, B in the reverse order, every third row changed.
void write_inputs(const TempDir& dir) {
    std::string a = "id,name,amount,note\n", b = a;
    const int rows = 300000;
    for (int i = 0; i < rows; ++i) {
        int j = rows - 1 - i;
        a += std::to_string(i) + ",name " + std::to_string(i % 977) + "," + std::to_string(i % 1000) +
             ".5,note number " + std::to_string(i) + "\n";
        b += std::to_string(j) + ",name " + std::to_string(j % 977) + "," +
             std::to_string(j % 1000 + (j % 3 == 0 ? 1 : 0)) + ".5,note number " + std::to_string(j) + "\n";
    }
    dir.write("a.csv", a);
    dir.write("b.csv", b);
}

TEST(MemoryLimit, EveryFailureIsOneWordedError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer cannot run under an address-space limit";
#endif
    TempDir dir;
    write_inputs(dir);
    int out_of_memory = 0;
    for (uint64_t kb = 80000; kb <= 480000; kb += 40000) {
        for (const char* threads : {"8", "1"}) {
            SCOPED_TRACE(std::to_string(kb) + " KB, threads " + threads);
            RunOptions o{
                {"compare", "a.csv", "b.csv", "-k", "id", "-o", "r.html", "--export-dir", "e", "--threads", threads},
                dir.path()};
            o.address_space_limit = kb * 1024;
            auto r = run_quorvex(o);
            if (r.status == 1) {
                EXPECT_EQ(e2e::without_cut_note(r.err), "");
                continue;
            }
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            ASSERT_TRUE(r.err.starts_with("error: ")) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
            EXPECT_EQ(r.err.find("internal"), std::string::npos) << r.err;
            if (r.err.find("out of memory: ") != std::string::npos) ++out_of_memory;
        }
    }
    EXPECT_GT(out_of_memory, 0);
}

}  // namespace
