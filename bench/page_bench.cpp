// The floor under any reader of Parquet files: every page of every column chunk
// of the given files loaded (bounds-checked and decompressed, an optional column's
// definition levels decoded) through the readers' page loop, no value decoded,
// the chunks of all files claimed one at a time by THREADS threads. Every value a
// comparison looks at lies in these pages.
//
//   page_bench THREADS FILE...
//
// Prints one line: "pages-alone SECONDS s, N MB decompressed in P pages".
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "input/input_text.h"
#include "input/parquet/chunk_pages.h"
#include "input/parquet/narrow_footer.h"

using namespace quorvex;

namespace {

struct Chunk {
    std::string_view file;
    const FooterChunkMeta* meta;
    const ParquetColumnInfo* column;
};

struct Loaded {
    uint64_t bytes = 0;
    uint64_t pages = 0;
};

// Loads every page of one chunk through the readers' page loop, adding up its
// decompressed bytes and pages.
Status load_chunk(const Chunk& chunk, Loaded& loaded) {
    const FooterChunkMeta& m = *chunk.meta;
    if (!m.codec || chunk.column == nullptr) return std::unexpected(RunError("a column this reader does not decode"));
    const ColumnChunkInfo info = column_chunk_info(m, *m.codec);
    const uint64_t rows = m.num_values > 0 ? static_cast<uint64_t>(m.num_values) : 0;
    auto count = [&](const PageParts& parts) {
        loaded.bytes += parts.definition_levels.size() + parts.values.size();
        ++loaded.pages;
        return Status{};
    };
    TRY(read_chunk_pages(
        chunk.file, *chunk.column, info, rows, 0, UINT64_MAX,
        [&](const PageHeaderInfo&, const PageParts& parts) { return count(parts); },
        [&](const LoadedDataPage& page) { return count(page.parts); }));
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: page_bench THREADS FILE...\n");
        return 2;
    }
    const uint64_t threads = std::max<uint64_t>(1, std::strtoull(argv[1], nullptr, 10));
    std::vector<InputSlab> maps;
    std::vector<ParquetFooter> footers;
    maps.reserve(argc);
    footers.reserve(argc);
    for (int i = 2; i < argc; ++i) {
        auto mapped = map_input_text(argv[i]);
        if (!mapped) {
            std::fprintf(stderr, "error: %s\n", mapped.error().message.c_str());
            return 2;
        }
        maps.push_back(std::move(*mapped));
        auto footer = read_parquet_footer(maps.back().bytes(), argv[i]);
        if (!footer) {
            std::fprintf(stderr, "error: %s\n", footer.error().message.c_str());
            return 2;
        }
        footers.push_back(std::move(*footer));
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<Chunk> chunks;
    for (size_t f = 0; f < maps.size(); ++f)
        for (const auto& group : footers[f].row_groups)
            for (size_t c = 0; c < group.size(); ++c)
                chunks.push_back({maps[f].bytes(), &group[c],
                                  c < footers[f].columns.size() && footers[f].columns[c] ? &*footers[f].columns[c]
                                                                                         : nullptr});
    auto loaded = run_claimed_blocks_with(
        chunks.size(), threads, "a worker failed", "the pages", [](size_t) { return Loaded(); },
        [&](uint64_t i, Loaded& mine) { return load_chunk(chunks[i], mine); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!loaded) {
        std::fprintf(stderr, "error: %s\n", loaded.error().message.c_str());
        return 2;
    }
    Loaded total;
    for (const Loaded& one : *loaded) {
        total.bytes += one.bytes;
        total.pages += one.pages;
    }
    std::printf("pages-alone %.3f s, %.0f MB decompressed in %" PRIu64 " pages\n", seconds,
                static_cast<double>(total.bytes) / 1e6, total.pages);
    return 0;
}
