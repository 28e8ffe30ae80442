// Decoding speed of the Parquet reader: a whole file laid out for a join.
//
//   parquet_bench PATH [THREADS] [REPEATS]
//
// Opens PATH (footer only), then decodes every column for every row into
// row-major handles with THREADS threads (default 8), REPEATS times (default 3),
// printing rows per second and the file's bytes per second of the best run.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/loaded_side.h"
#include "input/open_input.h"
#include "input/parquet/column_chunk.h"
#include "input/parquet/file_metadata.h"
#include "input/parquet/pages.h"

using namespace quorvex;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: parquet_bench PATH [THREADS] [REPEATS]\n");
        return 2;
    }
    const std::string path = argv[1];
    const uint64_t threads = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 8;
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;

    double best = 0;
    for (int run = 0; run < repeats; ++run) {
        auto start = std::chrono::steady_clock::now();
        auto opened = open_input(path, std::nullopt);
        if (!opened) {
            std::fprintf(stderr, "error: %s\n", opened.error().message.c_str());
            return 2;
        }
        double open_seconds = seconds_since(start);
        uint64_t file_bytes = std::get<ParquetInput>(*opened).slab.size();
        std::vector<std::string> names = input_column_names(*opened);
        auto decode_start = std::chrono::steady_clock::now();
        auto side = load_side_columns(std::move(*opened), names, 1, threads);
        if (!side) {
            std::fprintf(stderr, "error: %s\n", side.error().message.c_str());
            return 2;
        }
        double decode_seconds = seconds_since(decode_start);
        const auto& laid_out = std::get<LaidOutSide>(*side);
        double rows_per_second = static_cast<double>(laid_out.rows) / decode_seconds;
        std::printf("%s: %" PRIu64 " rows x %" PRIu64 " columns, %.1f MB file, %.1f MB text; threads %" PRIu64
                    ": footer %.2f ms, decode %.3f s = %.2f M rows/s, %.0f MB/s of file\n",
                    path.c_str(), laid_out.rows, laid_out.width, static_cast<double>(file_bytes) / 1e6,
                    static_cast<double>(laid_out.slab.size()) / 1e6, threads, open_seconds * 1e3, decode_seconds,
                    rows_per_second / 1e6, static_cast<double>(file_bytes) / decode_seconds / 1e6);
        if (rows_per_second > best) best = rows_per_second;
    }
    std::printf("best: %.2f M rows/s\n", best / 1e6);
    return 0;
}
