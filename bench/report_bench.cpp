// Report writing speed: the whole page for 50,000 rows per section, and the
// compression of a 100 MB payload on all cores. Prints the figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "output/compress.h"
#include "output/payload.h"
#include "output/report_page.h"
#include "sample_outcomes.h"

using namespace quorvex;

namespace {

// Runs f the given number of times and keeps the shortest wall-clock time, so one slow run does
// not count; with zero runs it returns 1e30.
template <class F>
double best_seconds(int runs, F&& f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, s);
    }
    return best;
}

// On a failed result it prints the message and ends the process with status 1. Otherwise it
// returns a reference into r, so callers below use the value within the same expression, copying
// it or taking its size.
template <class T>
const T& must(const Result<T>& r) {
    if (!r) {
        std::fprintf(stderr, "report_bench: %s\n", r.error().message.c_str());
        std::exit(1);
    }
    return *r;
}

// About `bytes` of payload-like JSON rows, varied enough not to collapse.
std::string synthetic_payload(size_t bytes) {
    std::string out;
    out.reserve(bytes + 256);
    // A fixed seed, so every run builds the same text and the compression figures compare across
    // runs.
    uint64_t x = 88172645463325252ull;
    static const char* const kStatus[] = {"open", "paid", "shipped", "cancelled", "returned"};
    for (uint64_t i = 0; out.size() < bytes; ++i) {
        // One xorshift step per row; the new state picks the row's region, customer, status,
        // amount, day and note, which keeps rows varied enough not to collapse.
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        out += "[\"region-" + std::to_string(x % 97) + "\",\"" + std::to_string(1000000 + i) + "\",\"customer " +
               std::to_string(x % 100003) + "\",\"" + kStatus[x % 5] + "\",\"" + std::to_string(x % 99991) + "." +
               std::to_string(x % 100) + "\",\"EUR\",\"2024-04-" + std::to_string(10 + x % 20) +
               "T08:15:00Z\",\"note " + std::to_string(x) + "\"],";
    }
    // The loop appends whole rows until the text reaches the target, so it overshoots by up to one
    // row; cutting back gives exactly `bytes` bytes, which may end mid-row. The 256 extra reserved
    // bytes make room for that overshoot.
    out.resize(bytes);
    return out;
}

}  // namespace

int main() {
    const int runs = 5;
    std::printf("processors available: %llu\n", static_cast<unsigned long long>(available_parallelism()));

    CompareOutcome outcome = samples::large_outcome(50000);
    std::string payload = must(build_report_payload(outcome));
    // The payload built above is kept only for its size; the timed builds discard their results.
    double t_payload = best_seconds(runs, [&] { must(build_report_payload(outcome)); });
    size_t gz_page = 0, json_page = 0;
    double t_gzip_page = best_seconds(runs, [&] { gz_page = must(render_report_html(outcome, true)).size(); });
    double t_json_page = best_seconds(runs, [&] { json_page = must(render_report_html(outcome, false)).size(); });
    std::printf("50,000 rows per section (5 sections): payload %.1f MB\n", payload.size() / 1048576.0);
    std::printf("  payload JSON           %7.1f ms\n", t_payload * 1e3);
    std::printf("  whole page, gzip mode  %7.1f ms  (page %.1f MB)\n", t_gzip_page * 1e3, gz_page / 1048576.0);
    std::printf("  whole page, json mode  %7.1f ms  (page %.1f MB)\n", t_json_page * 1e3, json_page / 1048576.0);

    // 100 << 20 is 104,857,600 bytes, so dividing 100 by a time gives MiB per second.
    std::string big = synthetic_payload(100u << 20);
    size_t member = 0;
    double t_all = best_seconds(3, [&] { member = must(gzip_payload(big)).size(); });
    // Timed once only, since the one-processor run is the slowest of the three.
    double t_one = best_seconds(1, [&] { must(gzip_payload(big, 1)); });
    double t_b64 = best_seconds(3, [&] { must(compress_payload_base64(big)); });
    std::printf("100 MB payload: gzip member %.1f MB (%.1f%%)\n", member / 1048576.0, 100.0 * member / big.size());
    std::printf("  gzip, all processors   %7.1f ms  (%.0f MB/s)\n", t_all * 1e3, 100 / t_all);
    std::printf("  gzip, one processor    %7.1f ms  (%.0f MB/s)\n", t_one * 1e3, 100 / t_one);
    std::printf("  gzip + base64, all     %7.1f ms\n", t_b64 * 1e3);
    return 0;
}
