// The narrow Parquet reader's footer from arbitrary bytes: as a whole file, and
// as footer metadata framed into a file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "input/parquet/narrow_footer.h"

namespace {

void check(std::string_view file) {
    auto footer = quorvex::read_parquet_footer(file, "fuzz.parquet");
    if (!footer) return;
    const size_t n = footer->names.size();
    if (n == 0 || footer->optional.size() != n || footer->repeated.size() != n || footer->text.size() != n)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check(bytes);
    std::string framed = "PAR1";
    framed.append(bytes);
    uint32_t length = static_cast<uint32_t>(size);
    framed.append(reinterpret_cast<const char*>(&length), 4);
    framed.append("PAR1");
    check(framed);
    return 0;
}
