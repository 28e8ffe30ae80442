// The page walk of a column chunk that both Parquet readers go through: pages
// handed on by type in file order, the walk moved past each body, stopped when
// the reader wants no more pages or one of its steps fails.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "input/parquet/chunk_pages.h"

using namespace quorvex;

namespace {

// A reader whose pages are a table of headers by offset; it records each call.
struct TablePages {
    std::map<uint64_t, PageHeaderInfo> headers;
    std::vector<std::string> seen;
    uint64_t stop_at = UINT64_MAX;  // no page at or past this offset is wanted
    std::string fail_on;            // the step that fails, if any

    bool more(uint64_t offset) { return offset < stop_at && headers.count(offset) != 0; }
    Result<PageHeaderInfo> header(uint64_t offset) {
        seen.push_back("header " + std::to_string(offset));
        if (fail_on == "header") return fail("no header");
        return headers.at(offset);
    }
    Result<std::string_view> body(const PageHeaderInfo& h) {
        if (fail_on == "body") return fail("no body");
        return std::string_view("body").substr(0, static_cast<size_t>(h.compressed_page_size % 5));
    }
    Status step(const char* kind, std::string_view body) {
        seen.push_back(std::string(kind) + " " + std::string(body));
        if (fail_on == kind) return std::unexpected(RunError(std::string(kind) + " refused"));
        return {};
    }
    Status dictionary(const PageHeaderInfo&, std::string_view body) { return step("dictionary", body); }
    Status data(const PageHeaderInfo&, std::string_view body) { return step("data", body); }
    Status other(const PageHeaderInfo&, std::string_view body) { return step("other", body); }
};

PageHeaderInfo page_at(int32_t type, uint64_t data_start, uint64_t size) {
    PageHeaderInfo h;
    h.page_type = type;
    h.data_start = data_start;
    h.compressed_page_size = size;
    return h;
}

TablePages three_pages() {
    TablePages pages;
    // A dictionary page at 10 (body 14..16), a v1 data page at 16 (body 20..24),
    // an index page at 24 (body 27..30), a v2 data page at 30 (body 33..36).
    pages.headers[10] = page_at(kDictionaryPage, 14, 2);
    pages.headers[16] = page_at(kDataPage, 20, 4);
    pages.headers[24] = page_at(kIndexPage, 27, 3);
    pages.headers[30] = page_at(kDataPageV2, 33, 3);
    return pages;
}

}  // namespace

TEST(ParquetPageWalk, PagesGoByTypeInFileOrder) {
    TablePages pages = three_pages();
    ASSERT_TRUE(walk_chunk_pages(10, pages));
    EXPECT_EQ(pages.seen, (std::vector<std::string>{"header 10", "dictionary bo", "header 16", "data body", "header 24",
                                                    "other bod", "header 30", "data bod"}));
}

TEST(ParquetPageWalk, StopsWhenNoMorePagesAreWanted) {
    TablePages pages = three_pages();
    pages.stop_at = 24;
    ASSERT_TRUE(walk_chunk_pages(10, pages));
    EXPECT_EQ(pages.seen, (std::vector<std::string>{"header 10", "dictionary bo", "header 16", "data body"}));

    TablePages none = three_pages();
    ASSERT_TRUE(walk_chunk_pages(11, none));
    EXPECT_TRUE(none.seen.empty());
}

TEST(ParquetPageWalk, AFailedStepEndsTheWalkWithItsError) {
    struct Case {
        std::string step;
        std::string error;
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {"header", "no header", {"header 10"}},
        {"body", "no body", {"header 10"}},
        {"dictionary", "dictionary refused", {"header 10", "dictionary bo"}},
        {"data", "data refused", {"header 10", "dictionary bo", "header 16", "data body"}},
        {"other", "other refused", {"header 10", "dictionary bo", "header 16", "data body", "header 24", "other bod"}},
    };
    for (const Case& c : cases) {
        TablePages pages = three_pages();
        pages.fail_on = c.step;
        auto walked = walk_chunk_pages(10, pages);
        ASSERT_FALSE(walked) << c.step;
        EXPECT_EQ(walked.error().message, c.error);
        EXPECT_EQ(pages.seen, c.seen) << c.step;
    }
}
