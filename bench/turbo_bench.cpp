// Turbo engine benchmark: input pairs and the speed of the sweep and key index.
//
//   turbo_bench gen ROWS A_PATH B_PATH
//       writes a pair of CSV inputs of about ROWS rows each (about 100 bytes a row,
//       10 columns, key "id"): 1% of the keys only in A (removed), 1% only in B
//       (added), 5% of the common keys with one changed cell, 0.1% of the keys on
//       two rows in both files
//   turbo_bench index PATH THREADS [REPEATS]
//       opens PATH, lays it out for all its columns (key: the first), then per
//       repeat sweeps it once alone and builds its key index once (with
//       phase lines on, so the index prints them); prints the best
//       sweep speed in GB/s and the best insert speed in rows/s (build time minus
//       sweep time)
//   turbo_bench join A_PATH B_PATH THREADS [REPEATS]
//       lays out and indexes both files (key: A's first column, every common
//       column compared), then runs the two-pass join REPEATS times (default 5)
//       and prints the best and the median time: the join alone, without reading
#include <sys/resource.h>
#include <algorithm>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/phase_timer.h"
#include "base/process_switches.h"
#include "diff/column_plan.h"
#include "diff/engine_settings.h"
#include "engine/turbo/key_index.h"
#include "engine/turbo/sweep.h"
#include "engine/turbo/turbo_engine.h"
#include "engine/turbo/two_pass_join.h"
#include "input/loaded_side.h"
#include "input/open_input.h"

using namespace quorvex;

namespace {

uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    return x ^ (x >> 33);
}

const char* const kCities[] = {"Amsterdam", "Berlin", "Cairo", "Delhi", "Edinburgh", "Florence", "Geneva", "Hanoi"};
const char* const kCategories[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};

// One data row for key number `id`; `version` 1 changes one cell of the row.
void append_row(std::string& out, uint64_t id, int version) {
    uint64_t r = mix(id);
    char buf[256];
    int n =
        std::snprintf(buf, sizeof buf,
                      "K%010" PRIu64 ",Customer %" PRIu64 ",%s,%" PRIu64 ".%02" PRIu64 ",%" PRIu64 ",2024-%02" PRIu64
                      "-%02" PRIu64 ",%s,%s,%" PRIu64 ",note %" PRIx64 "\n",
                      id, r % 100000, kCities[(r >> 8) % 8], (r >> 12) % 100000,
                      version == 1 ? ((r >> 20) % 100 + 1) % 100 : (r >> 20) % 100, (r >> 28) % 1000,
                      1 + (r >> 36) % 12, 1 + (r >> 40) % 28, kCategories[(r >> 44) % 6],
                      (r >> 50) % 2 ? "true" : "false", (r >> 52) % 1000, static_cast<uint64_t>(r & 0xFFFFFFFFFFull));
    out.append(buf, static_cast<size_t>(n));
}

int generate(uint64_t rows, const char* path_a, const char* path_b) {
    FILE* a = std::fopen(path_a, "wb");
    FILE* b = std::fopen(path_b, "wb");
    if (!a || !b) {
        std::perror("turbo_bench gen");
        return 2;
    }
    const char* header = "id,name,city,amount,qty,date,category,flag,score,note\n";
    std::string ba = header, bb = header;
    for (uint64_t i = 0; i < rows; ++i) {
        uint64_t kind = mix(i ^ 0x5bd1e995ull) % 1000;
        // kind < 10: removed (only in A); 10..19: added (only in B); 20..69: changed; 999: two rows.
        const bool in_a = !(kind >= 10 && kind < 20);
        const bool in_b = kind >= 10;
        int times = kind == 999 ? 2 : 1;
        for (int t = 0; t < times; ++t) {
            if (in_a) append_row(ba, i, 0);
            if (in_b) append_row(bb, i, kind >= 20 && kind < 70 ? 1 : 0);
        }
        if (ba.size() > (1 << 22)) {
            std::fwrite(ba.data(), 1, ba.size(), a);
            ba.clear();
        }
        if (bb.size() > (1 << 22)) {
            std::fwrite(bb.data(), 1, bb.size(), b);
            bb.clear();
        }
    }
    std::fwrite(ba.data(), 1, ba.size(), a);
    std::fwrite(bb.data(), 1, bb.size(), b);
    bool ok = std::fclose(a) == 0;
    ok = std::fclose(b) == 0 && ok;
    return ok ? 0 : 2;
}

// User and system time of the whole process so far.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

int bench_index(const char* path, uint64_t threads, int repeats) {
    auto opened = open_input(path, std::nullopt);
    if (!opened) {
        std::fprintf(stderr, "error: %s\n", opened.error().message.c_str());
        return 2;
    }
    std::vector<std::string> wanted = input_column_names(*opened);
    const uint64_t bytes = std::get<TextInput>(*opened).slab.size();
    auto side = load_side_columns(std::move(*opened), wanted, 1, threads);
    if (!side) {
        std::fprintf(stderr, "error: %s\n", side.error().message.c_str());
        return 2;
    }
    EngineSettings settings;
    settings.key = {wanted.at(0)};
    double best_sweep = 1e30, best_insert = 1e30;
    uint64_t rows = 0;
    for (int r = 0; r < repeats; ++r) {
        choose_process_switches(ProcessSwitches{});
        PhaseTimer quiet;
        auto t0 = std::chrono::steady_clock::now();
        auto swept = sweep_side(*side, 1, settings, threads, quiet);
        double sweep = seconds_since(t0);
        if (!swept) {
            std::fprintf(stderr, "error: %s\n", swept.error().message.c_str());
            return 2;
        }
        swept = SweptRows{};
        choose_process_switches(ProcessSwitches{.phase_lines = true});
        auto t1 = std::chrono::steady_clock::now();
        auto index = build_key_index(*side, 1, settings, threads, "A ");
        double build = seconds_since(t1);
        if (!index) {
            std::fprintf(stderr, "error: %s\n", index.error().message.c_str());
            return 2;
        }
        rows = index->row_count();
        best_sweep = std::min(best_sweep, sweep);
        best_insert = std::min(best_insert, build > sweep ? build - sweep : build);
        std::fprintf(stderr, "  repeat %d: sweep %.3fs, build %.3fs, %" PRIu64 " keys, %" PRIu64 " duplicated\n", r + 1,
                     sweep, build, index->distinct_keys(), index->duplicate_keys);
    }
    std::printf("%s threads=%" PRIu64 " rows=%" PRIu64 " bytes=%" PRIu64
                " sweep %.3fs (%.2f GB/s) insert %.3fs (%.1f M rows/s) sweep+insert %.3fs\n",
                path, threads, rows, bytes, best_sweep, bytes / best_sweep / 1e9, best_insert, rows / best_insert / 1e6,
                best_sweep + best_insert);
    return 0;
}

int bench_join(const char* path_a, const char* path_b, uint64_t threads, int repeats) {
    auto fail = [](const RunError& e) {
        std::fprintf(stderr, "error: %s\n", e.message.c_str());
        return 2;
    };
    auto a = open_input(path_a, std::nullopt);
    if (!a) return fail(a.error());
    auto b = open_input(path_b, std::nullopt);
    if (!b) return fail(b.error());
    EngineSettings settings;
    settings.key = {input_column_names(*a).at(0)};
    settings.threads = threads;
    auto columns = resolve_column_plan(input_column_names(*a), input_column_names(*b), settings);
    if (!columns) return fail(columns.error());
    ReaderContext context;
    context.wanted = settings.key;
    context.wanted.insert(context.wanted.end(), columns->compared.begin(), columns->compared.end());
    context.key_count = 1;
    context.threads = threads;
    context.settings = &settings;
    auto sides = read_both_sides(context, std::move(*a), std::move(*b));
    if (!sides) return fail(sides.error());
    std::vector<double> times, cpu;
    DiffCounts counts;
    for (int r = 0; r < repeats; ++r) {
        const double c0 = cpu_seconds();
        auto t0 = std::chrono::steady_clock::now();
        auto diff = run_two_pass_join(JoinInputs{(*sides)[0].side, (*sides)[0].index, (*sides)[1].side,
                                                 (*sides)[1].index, settings, columns->compared},
                                      false);
        times.push_back(seconds_since(t0));
        cpu.push_back(cpu_seconds() - c0);
        if (!diff) return fail(diff.error());
        counts = diff->counts;
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("join threads=%" PRIu64 " matched=%" PRIu64 " changed=%" PRIu64
                " best %.3fs median %.3fs, processor time best %.3fs median %.3fs\n",
                threads, counts.matched, counts.changed, times.front(), times[times.size() / 2], cpu.front(),
                cpu[cpu.size() / 2]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "gen") == 0)
        return generate(std::strtoull(argv[2], nullptr, 10), argv[3], argv[4]);
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "index") == 0)
        return bench_index(argv[2], std::strtoull(argv[3], nullptr, 10), argc == 5 ? std::atoi(argv[4]) : 3);
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "join") == 0)
        return bench_join(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10), argc == 6 ? std::atoi(argv[5]) : 5);
    std::fprintf(stderr,
                 "usage: turbo_bench gen ROWS A_PATH B_PATH\n"
                 "       turbo_bench index PATH THREADS [REPEATS]\n"
                 "       turbo_bench join A_PATH B_PATH THREADS [REPEATS]\n");
    return 2;
}
