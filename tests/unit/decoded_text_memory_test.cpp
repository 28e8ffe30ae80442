// Decoded input texts held in memory: a text that grows past its first room, one
// whose length lands exactly on the memory allowed or one byte past it, one that
// moves to a scratch file part way through, and slabs that read the held text
// where it is (and keep it alive).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "compressed_text.h"
#include "input/byte_reader.h"
#include "input/csv_record.h"
#include "input/input_text.h"
#include "temp_dir.h"

using namespace quorvex;

namespace {

constexpr uint64_t kMiB = 1u << 20;

// A CSV text of about `bytes` bytes (exactly, when `exact`): a header, then rows
// that differ from each other.
std::string csv_text(uint64_t bytes, bool exact = false) {
    std::string text = "id,value\n";
    for (uint64_t i = 0; text.size() < bytes; ++i)
        text += std::to_string(i) + ",v" + std::to_string(i * 7919 % 100003) + "\n";
    if (exact) {
        text.resize(static_cast<size_t>(bytes));
        if (!text.empty()) text.back() = '\n';
    }
    return text;
}

// The whole decoded text, read back in pieces of `piece` bytes.
std::string read_back(const DecodedText& text, uint64_t piece) {
    std::string out, buffer(static_cast<size_t>(piece), '\0');
    for (;;) {
        const int64_t got = read_decoded_text_at(text, buffer.data(), piece, out.size());
        EXPECT_GE(got, 0);
        if (got <= 0) break;
        out.append(buffer.data(), static_cast<size_t>(got));
    }
    return out;
}

TEST(DecodedTextMemory, HeldInMemoryUpToTheAllowanceElseMovedToScratch) {
    TempDir dir;
    const std::string big = csv_text(3 * kMiB + 12345);
    const std::string two = csv_text(2 * kMiB, true);  // a whole number of the decoder's chunks
    const uint64_t n_big = big.size(), n2 = two.size();
    struct Case {
        const char* name;
        const std::string* text;
        uint64_t allowance;
        bool in_memory;
    };
    const std::vector<Case> cases = {
        {"unlimited, grown past the first room", &big, UINT64_MAX, true},
        {"exactly the allowance", &big, n_big, true},
        {"one byte past the allowance", &big, n_big - 1, false},
        {"moved to scratch part way through", &big, 2 * kMiB + 1, false},
        {"an allowance of one byte", &big, 1, false},
        {"nothing allowed in memory", &big, 0, false},
        {"whole chunks, exactly the allowance", &two, n2, true},
        {"whole chunks, one byte short", &two, n2 - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryByteReader reader(*c.text);
        uint64_t memory_left = c.allowance;
        auto text = read_decoded_text(reader, "in.csv", memory_left, dir.path().string());
        ASSERT_TRUE(text.has_value()) << text.error().message;
        const DecodedText& t = **text;
        EXPECT_EQ(t.in_memory(), c.in_memory);
        EXPECT_EQ(memory_left, c.in_memory ? c.allowance - c.text->size() : c.allowance);
        ASSERT_EQ(t.length, c.text->size());
        if (c.in_memory) {
            EXPECT_TRUE(t.bytes() == *c.text);
        }
        EXPECT_TRUE(read_back(t, 1u << 20) == *c.text);
        EXPECT_TRUE(read_back(t, 777) == *c.text);
        char past = 'x';
        EXPECT_EQ(read_decoded_text_at(t, &past, 1, t.length), 0);
    }
}

TEST(DecodedTextMemory, AnEmptyTextIsHeldAsNothing) {
    TempDir dir;
    MemoryByteReader reader("");
    uint64_t memory_left = 100;
    auto text = read_decoded_text(reader, "in.csv", memory_left, dir.path().string());
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE((*text)->in_memory());
    EXPECT_EQ((*text)->length, 0u);
    EXPECT_EQ(memory_left, 100u);
    EXPECT_EQ((*text)->bytes(), "");
}

// A slab of a held text reads the bytes in memory, and keeps them when the
// texts are gone; one of a text decoded on the spot keeps that text.
TEST(DecodedTextMemory, SlabsReadTheHeldTextAndKeepItAlive) {
    TempDir dir;
    const std::string plain = csv_text(2 * kMiB + 5);
    const std::string zst = dir.write("a.csv.zst", zstd_frame(plain));
    const std::string gz = dir.write("a.csv.gz", gzip_member(plain));
    const std::string empty = dir.write("empty.csv.zst", zstd_frame(""));

    std::optional<InputSlab> kept;
    {
        InputTexts texts(InputReading{});
        ASSERT_TRUE(texts.prepare({zst, gz, empty}).has_value());
        EXPECT_EQ(texts.bytes_in_memory(), 2 * plain.size());
        auto slab = map_input_text(zst);
        ASSERT_TRUE(slab.has_value());
        EXPECT_EQ(slab->mode(), EscapeMode::Csv);
        EXPECT_TRUE(slab->bytes() == plain);
        auto none = map_input_text(empty);
        ASSERT_TRUE(none.has_value());
        EXPECT_EQ(none->size(), 0u);
        EXPECT_NE(none->data(), nullptr);
        kept = std::move(*slab);

        // The CSV record reader reads the same held text at its own offset.
        auto reader = open_csv_reader(gz, ',');
        ASSERT_TRUE(reader.has_value()) << reader.error().message;
        uint64_t records = 0;
        CsvRecord record;
        for (;;) {
            auto more = reader->next_record(record);
            ASSERT_TRUE(more.has_value());
            if (!*more) break;
            ++records;
        }
        EXPECT_EQ(records + 1, static_cast<uint64_t>(std::count(plain.begin(), plain.end(), '\n')));
    }
    EXPECT_TRUE(kept->bytes() == plain);

    auto on_the_spot = map_input_text(gz);
    ASSERT_TRUE(on_the_spot.has_value());
    EXPECT_TRUE(on_the_spot->bytes() == plain);
}

}  // namespace
