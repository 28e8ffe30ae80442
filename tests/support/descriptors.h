// Uses up a process's file descriptors, for tests of what happens when none is
// left (run it in a child process: a death test).
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <vector>

// Takes every free descriptor below a small limit but `spare` of them; the
// destructor gives them back.
class DescriptorsUsedUp {
public:
    explicit DescriptorsUsedUp(int spare) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max < 64 ? limit.rlim_max : 64;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) taken_.push_back(fd);
        for (int i = 0; i < spare && !taken_.empty(); ++i) {
            ::close(taken_.back());
            taken_.pop_back();
        }
    }
    DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
    DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;
    ~DescriptorsUsedUp() {
        for (int fd : taken_) ::close(fd);
    }

private:
    std::vector<int> taken_;
};
