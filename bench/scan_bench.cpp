// Scanning speed of the text readers on one core.
//
//   scan_bench gen csv|ndjson PATH BYTES   writes a sample input of about BYTES bytes
//   scan_bench scan PATH [REPEATS]         opens PATH (detection and header) and scans
//                                          every row, key column only and all columns,
//                                          printing bytes per second on one core
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "input/loaded_side.h"
#include "input/open_input.h"

using namespace quorvex;

namespace {

// Xorshift generator with a fixed start state, so `gen` writes the same file for the same
// arguments; below(n) takes the state modulo n, so n must not be zero.
struct Rng {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    uint64_t below(uint64_t n) { return next() % n; }
};

const char* const kWords[] = {"alpha", "bravo",  "charlie", "delta", "echo", "foxtrot",  "golf",  "hotel",
                              "india", "juliet", "kilo",    "lima",  "mike", "november", "oscar", "papa"};

// Appends n words separated by single spaces, with no space at either end; n of 0 appends nothing.
void append_words(std::string& out, Rng& rng, int n) {
    for (int i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += kWords[rng.below(16)];
    }
}

int generate(const std::string& kind, const std::string& path, uint64_t bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        return 2;
    }
    Rng rng;
    std::string buf;
    // Any kind other than "csv" writes NDJSON, one object per line with no header.
    bool csv = kind == "csv";
    if (csv) buf += "id,name,amount,date,category,note,flag\n";
    uint64_t written = 0;
    char num[64];
    // The size is checked only before each row, so the file ends after the first row that reaches
    // BYTES and may overrun it by one row. A BYTES of 0 writes just the CSV header, or an empty
    // NDJSON file.
    for (uint64_t id = 1; written + buf.size() < bytes; ++id) {
        std::string name;
        append_words(name, rng, 2);
        std::snprintf(num, sizeof num, "%" PRIu64 ".%02" PRIu64, rng.below(100000), rng.below(100));
        std::string date = "2024-" + std::to_string(1 + rng.below(12)) + "-" + std::to_string(1 + rng.below(28));
        std::string note;
        append_words(note, rng, 2 + static_cast<int>(rng.below(4)));
        // One row in eight gets a note holding a comma and quotes: doubled quotes inside a quoted
        // CSV field, backslash-escaped quotes in NDJSON.
        bool quoted = rng.below(8) == 0;
        const char* flag = rng.below(2) ? "true" : "false";
        if (csv) {
            // Both branches draw the category in the same place, after the flag; drawing in
            // another order changes every later row.
            buf += std::to_string(id) + ',' + name + ',' + num + ',' + date + ',' + kWords[rng.below(16)] + ',';
            buf += quoted ? "\"" + note + ", \"\"quoted\"\"\"" : note;
            buf += ',';
            buf += flag;
            buf += '\n';
        } else {
            buf += "{\"id\":" + std::to_string(id) + ",\"name\":\"" + name + "\",\"amount\":" + num + ",\"date\":\"" +
                   date + "\",\"category\":\"" + kWords[rng.below(16)] + "\",\"note\":\"" +
                   (quoted ? note + ", \\\"quoted\\\"" : note) + "\",\"flag\":" + flag + "}\n";
        }
        // Written out in blocks of at least 1 MiB; `written` counts only flushed bytes, which is
        // why the loop condition also adds the buffer's size.
        if (buf.size() >= (1 << 20)) {
            std::fwrite(buf.data(), 1, buf.size(), f);
            written += buf.size();
            buf.clear();
        }
    }
    std::fwrite(buf.data(), 1, buf.size(), f);
    written += buf.size();
    std::fclose(f);
    std::printf("wrote %s: %" PRIu64 " bytes\n", path.c_str(), written);
    return 0;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Opens the input and scans every row with the first `wanted_count` columns
// (0: all). Returns the seconds taken and the rows found.
struct ScanResult {
    double seconds = 0;
    uint64_t rows = 0;
    // The whole text length, header included, used for the MB/s figure.
    uint64_t bytes = 0;
    // Sum of the first and last handle of each row, printed so the scan's work has an effect on
    // the output.
    uint64_t checksum = 0;
};

ScanResult open_and_scan(const std::string& path, uint64_t wanted_count) {
    // The clock starts before opening, so the time covers detection, the header and the layout as
    // well as the scan.
    auto t0 = std::chrono::steady_clock::now();
    auto opened = open_input(path, std::nullopt);
    if (!opened) {
        std::fprintf(stderr, "error: %s\n", opened.error().message.c_str());
        std::exit(2);
    }
    std::vector<std::string> wanted = input_column_names(*opened);
    // A count of 0, or one not below the column count, keeps every column; 1 keeps only the first.
    if (wanted_count != 0 && wanted_count < wanted.size()) wanted.resize(wanted_count);
    auto loaded = load_side_columns(std::move(*opened), wanted, 1, 1);
    if (!loaded) {
        std::fprintf(stderr, "error: %s\n", loaded.error().message.c_str());
        std::exit(2);
    }
    // std::get throws std::bad_variant_access if the input was not laid out as text.
    const auto& side = std::get<TextSide>(*loaded);
    const char* text = side.slab.data();
    const uint64_t len = side.slab.size();
    const EscapeMode mode = side.slab.mode();
    std::vector<FieldHandle> row(side.width, kNullHandle);
    ScanResult r;
    uint64_t p = side.data_offset;
    for (;;) {
        // Blank lines are skipped before each row, so they are never counted as rows.
        p = skip_blank_lines(mode, text, len, p, len);
        if (p >= len) break;
        p = parse_row_fields(side.full, text, len, p, len, row.data(), row.size());
        r.checksum += row[0] + row[row.size() - 1];
        ++r.rows;
    }
    r.seconds = seconds_since(t0);
    r.bytes = len;
    return r;
}

int scan(const std::string& path, int repeats) {
    // The key column alone first, then all columns.
    for (uint64_t wanted : {uint64_t{1}, uint64_t{0}}) {
        ScanResult best;
        for (int i = 0; i < repeats; ++i) {
            ScanResult r = open_and_scan(path, wanted);
            // The first repeat sets the starting best; later ones replace it only when faster.
            if (i == 0 || r.seconds < best.seconds) best = r;
        }
        // MB/s is the text length over the best time, for example 500,000,000 bytes in 2 s giving
        // 250.0.
        std::printf("%-28s %-12s %12" PRIu64 " rows %8.3f s %8.1f MB/s per core (checksum %016" PRIx64 ")\n",
                    path.c_str(), wanted == 1 ? "key column" : "all columns", best.rows, best.seconds,
                    static_cast<double>(best.bytes) / best.seconds / 1e6, best.checksum);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Each command needs its exact argument count; anything else prints the usage and returns 2.
    if (argc == 5 && std::strcmp(argv[1], "gen") == 0)
        return generate(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "scan") == 0)
        return scan(argv[2], argc == 4 ? std::atoi(argv[3]) : 3);
    std::fprintf(stderr, "usage: scan_bench gen csv|ndjson PATH BYTES | scan_bench scan PATH [REPEATS]\n");
    return 2;
}
