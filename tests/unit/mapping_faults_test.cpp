// A file truncated while it is mapped: reads past its new end give zeros and mark
// the input as changed, instead of ending the process with SIGBUS. Each case runs
// in a child process, since a fault is remembered for the rest of the process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "base/mapping_faults.h"
#include "input/open_input.h"
#include "temp_dir.h"

using namespace quorvex;

namespace {

const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

TEST(MappingFaults, TruncatedInputReadsZerosAndIsReported) {
    TempDir dir;
    const std::string path = dir.write("a.csv", std::string(8 * kPage, 'x'));
    EXPECT_EXIT(
        {
            auto slab = map_input_file(path);
            if (!slab || any_mapping_faulted() || changed_input_path()) std::_Exit(1);
            if (::truncate(path.c_str(), static_cast<off_t>(2 * kPage)) != 0) std::_Exit(2);
            // Every thread that reads past the new end reads zeros.
            std::vector<std::thread> readers;
            std::vector<int> sums(4, -1);
            for (size_t t = 0; t < sums.size(); ++t)
                readers.emplace_back([&, t] {
                    const volatile char* bytes = slab->data();
                    int sum = 0;
                    for (size_t i = 2 * kPage + t; i < 8 * kPage; i += kPage / 2) sum += bytes[i];
                    sums[t] = sum;
                });
            for (auto& r : readers) r.join();
            for (int sum : sums)
                if (sum != 0) std::_Exit(3);
            if (slab->data()[0] != 'x') std::_Exit(4);  // the part that is still there reads as before
            if (changed_input_path() != path) std::_Exit(5);
            *slab = InputSlab();  // unmapped: the fault is remembered
            if (changed_input_path() != path ||
                changed_input_message(path) != path + " changed while it was being read")
                std::_Exit(6);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// Reads a page of a mapping that is not an input's, after its file was emptied.
void read_past_the_end_of_another_mapping(const std::string& guarded, const std::string& other) {
    auto slab = map_input_file(guarded);  // installs the handler
    int fd = ::open(other.c_str(), O_RDWR);
    void* map = ::mmap(nullptr, 2 * kPage, PROT_READ, MAP_SHARED, fd, 0);
    if (!slab || map == MAP_FAILED || ::ftruncate(fd, 0) != 0) std::_Exit(1);
    volatile char c = static_cast<const char*>(map)[kPage];
    (void)c;
    std::_Exit(0);
}

TEST(MappingFaults, OtherBusErrorsStillEndTheProcess) {
    TempDir dir;
    const std::string guarded = dir.write("a.csv", std::string(2 * kPage, 'x'));
    const std::string other = dir.write("b.bin", std::string(2 * kPage, 'y'));
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer handled bus errors before the program did: it still gets them.
    EXPECT_DEATH(read_past_the_end_of_another_mapping(guarded, other), "BUS");
#else
    EXPECT_EXIT(read_past_the_end_of_another_mapping(guarded, other), testing::KilledBySignal(SIGBUS), "");
#endif
}

TEST(MappingFaults, NothingFaultsWhileFilesStayPut) {
    TempDir dir;
    auto slab = map_input_file(dir.write("a.csv", "id\n1\n"));
    ASSERT_TRUE(slab);
    EXPECT_EQ(slab->bytes(), "id\n1\n");
    EXPECT_FALSE(any_mapping_faulted());
    EXPECT_EQ(changed_input_path(), std::nullopt);
}

}  // namespace
