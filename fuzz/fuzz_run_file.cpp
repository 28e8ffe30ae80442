// Reading a sort-merge run file back from arbitrary bytes (outside damage): every
// row read holds exactly its cells in the shortest encoding, with its key length,
// and the reading ends at the end of the file or with one of the run file errors.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "base/files.h"
#include "engine/sortmerge/run_file.h"
#include "engine/sortmerge/scratch_folder.h"

using namespace quorvex;

namespace {

struct Folder {
    SpillDirGuard scratch;
    SideFolder side;
};

// Made once, in the temporary folder, and removed at exit.
Folder& folder() {
    static Folder f = [] {
        auto scratch = create_spill_dir(std::nullopt);
        if (!scratch) std::abort();
        auto side = scratch->create_side("a");
        if (!side) std::abort();
        return Folder{std::move(*scratch), std::move(*side)};
    }();
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint64_t width = 1 + data[0] % 4, key_count = 1 + (data[0] >> 4) % width;
    Folder& f = folder();
    const std::string name = SideFolder::run_name(0);
    const int fd = ::openat(f.side.fd(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write_all_fd(fd, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1)) != 0)
        std::abort();
    ::close(fd);

    auto reader = RunReader::open(f.side, 0);
    if (!reader) std::abort();
    std::string row;
    uint64_t key_bytes = 0, total = 0;
    for (;;) {
        auto more = reader->read_row(row, width, key_count, key_bytes);
        if (!more) {
            const std::string& m = more.error().message;
            // The two damaged-run errors, each naming the run file.
            const bool mid_row = m.starts_with("spilled run ") && m.ends_with(" ended mid-row");
            const bool bad_length = m.starts_with("corrupt spilled run ") && m.ends_with(": length is not a varint");
            if (!mid_row && !bad_length) __builtin_trap();
            break;
        }
        if (!*more) break;
        // Its cells, re-encoded, are its bytes; its key is its first cells.
        CellCursor cursor(row);
        std::string again;
        for (uint64_t c = 0; c < width; ++c) {
            append_encoded_cell(again, cursor.next());
            if (c + 1 == key_count && again.size() != key_bytes) __builtin_trap();
        }
        if (!cursor.done() || again != row) __builtin_trap();
        total += row.size();
        if (total > size) __builtin_trap();
    }
    return 0;
}
