// The floor under any reader of Parquet files: every page of every column chunk
// of the given files loaded (bounds-checked and decompressed) and nothing else,
// no value decoded, the chunks of all files claimed one at a time by THREADS
// threads (default 8). Every value a comparison looks at lies in these pages.
//
//   page_bench THREADS FILE...
//
// Prints one line: "pages-alone SECONDS s, N MB decompressed in P pages".
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "input/input_text.h"
#include "input/parquet/narrow_footer.h"
#include "input/parquet/pages.h"

using namespace quorvex;

namespace {

struct Chunk {
    std::string_view file;
    const FooterChunkMeta* meta;
    bool optional;
};

// Loads every page of one chunk; the decompressed bytes and pages, or -1 pages
// for a page that does not load.
void load_chunk(const Chunk& chunk, uint64_t& bytes, int64_t& pages) {
    const FooterChunkMeta& m = *chunk.meta;
    if (!m.codec) {
        pages = -1;
        return;
    }
    uint64_t at = static_cast<uint64_t>(m.dictionary_page_offset > 0 ? m.dictionary_page_offset : m.data_page_offset);
    const uint64_t end = at + static_cast<uint64_t>(m.total_compressed_size);
    while (at < end && at < chunk.file.size()) {
        auto header = read_page_header(chunk.file, at);
        if (!header || !page_body_in_file(chunk.file.size(), *header)) {
            pages = -1;
            return;
        }
        Result<PageParts> parts =
            header->page_type == kDictionaryPage ? load_dictionary_page(chunk.file, *header, *m.codec)
            : header->page_type == kDataPage || header->page_type == kDataPageV2
                ? load_data_page(chunk.file, *header, *m.codec, chunk.optional)
                : Result<PageParts>(PageParts{});
        if (!parts) {
            pages = -1;
            return;
        }
        bytes += parts->definition_levels.size() + parts->values.size();
        ++pages;
        at = header->data_start + header->compressed_page_size;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: page_bench THREADS FILE...\n");
        return 2;
    }
    const unsigned threads = static_cast<unsigned>(std::max(1ull, std::strtoull(argv[1], nullptr, 10)));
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
                chunks.push_back({maps[f].bytes(), &group[c], c < footers[f].optional.size() && footers[f].optional[c]});
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> total_bytes{0};
    std::atomic<int64_t> total_pages{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            uint64_t bytes = 0;
            int64_t pages = 0;
            for (size_t i; (i = next.fetch_add(1)) < chunks.size();) {
                int64_t chunk_pages = 0;
                load_chunk(chunks[i], bytes, chunk_pages);
                if (chunk_pages < 0) failed = true;
                pages += std::max<int64_t>(chunk_pages, 0);
            }
            total_bytes += bytes;
            total_pages += pages;
        });
    for (auto& w : workers) w.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed) {
        std::fprintf(stderr, "error: a page did not load\n");
        return 2;
    }
    std::printf("pages-alone %.3f s, %.0f MB decompressed in %" PRId64 " pages\n", seconds,
                static_cast<double>(total_bytes.load()) / 1e6, total_pages.load());
    return 0;
}
