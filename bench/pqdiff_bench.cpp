// The Parquet column engine run several times in one process, for its phase
// times without the start-up and first-touch costs of a fresh process:
//
//   pqdiff_bench A.parquet B.parquet KEY [THREADS] [REPEATS] [report]
//
// Prints each run's phase lines (the phase lines are switched on for the runs) and its
// counts; "report" keeps report rows as a run without --summary does.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/parallel.h"
#include "base/process_switches.h"
#include "engine/pqdiff/pqdiff_engine.h"

using namespace quorvex;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: pqdiff_bench A.parquet B.parquet KEY [THREADS] [REPEATS] [report]\n");
        return 2;
    }
    choose_process_switches(ProcessSwitches{.phase_lines = true});
    EngineSettings settings;
    settings.key = {argv[3]};
    settings.threads = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : available_parallelism();
    const int repeats = argc > 5 ? std::atoi(argv[5]) : 3;
    settings.keep_rows = argc > 6 && std::string(argv[6]) == "report";
    for (int run = 0; run < repeats; ++run) {
        const auto start = std::chrono::steady_clock::now();
        auto result = run_parquet_engine(argv[1], argv[2], settings);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result) {
            std::fprintf(stderr, "error: %s\n", result.error().message.c_str());
            return 2;
        }
        const DiffCounts& n = result->counts;
        std::fprintf(stderr,
                     "run %d: %.3f s | A %" PRIu64 " rows | B %" PRIu64 " rows | matched %" PRIu64 " (changed %" PRIu64
                     ") | added %" PRIu64 " | removed %" PRIu64 "\n",
                     run + 1, seconds, n.a_rows, n.b_rows, n.matched, n.changed, n.added, n.removed);
    }
    return 0;
}
