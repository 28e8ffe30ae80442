// A file in memory for the fuzz targets: readers that take a path open it as a
// real file, so the mapping and reading paths run as they do on disk.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace quorvex {

// The path of one memory file per process, holding exactly `bytes` (each call
// replaces what the last one wrote).
inline std::string memory_file_path(std::string_view bytes) {
    static int fd = memfd_create("quorvex-fuzz", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace quorvex
