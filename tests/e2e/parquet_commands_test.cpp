// The columns and head commands on Parquet files end to end: the fixtures of
// independent writers, and small files written here byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../unit/parquet_fixtures.h"
#include "harness.h"

using namespace parquet_fixtures;
using e2e::run_quorvex;
using e2e::RunOptions;
using e2e::TempDir;
using namespace std::string_literals;

namespace {

// ---- a minimal Parquet writer: required INT32 and BYTE_ARRAY columns, PLAIN
// v1 pages, uncompressed, one row group ----

class Thrift {
public:
    std::string out;
    void varint(uint64_t v) {
        while (v >= 0x80) {
            out += static_cast<char>((v & 0x7F) | 0x80);
            v >>= 7;
        }
        out += static_cast<char>(v);
    }
    void field(int16_t id, uint8_t type) {
        out += static_cast<char>(((id - last_) << 4) | type);  // ids ascend by at most 15
        last_ = id;
    }
    void i32(int16_t id, int64_t v) {
        field(id, 5);
        varint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
    }
    void i64(int16_t id, int64_t v) {
        field(id, 6);
        varint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
    }
    void binary(int16_t id, std::string_view s) {
        field(id, 8);
        varint(s.size());
        out += s;
    }
    void begin(int16_t id) {
        field(id, 12);
        element();
    }
    void list(int16_t id, uint8_t type, uint64_t count) {
        field(id, 9);
        if (count < 15) {
            out += static_cast<char>((count << 4) | type);
        } else {
            out += static_cast<char>(0xF0 | type);
            varint(count);
        }
    }
    void element() {
        stack_.push_back(last_);
        last_ = 0;
    }
    void end() {
        out += '\0';
        last_ = stack_.back();
        stack_.pop_back();
    }

private:
    int16_t last_ = 0;
    std::vector<int16_t> stack_;
};

std::string le32(uint32_t v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}

struct Page {
    std::vector<std::string> values;  // INT32 values as decimal text, or strings
    bool broken = false;              // says it holds values.size() rows, holds none
};

struct Column {
    std::string name;
    bool is_int = true;
    std::vector<Page> pages;
};

std::string page_bytes(const Column& column, const Page& page) {
    std::string body;
    if (!page.broken) {
        for (const std::string& v : page.values) {
            if (column.is_int)
                body += le32(static_cast<uint32_t>(std::stol(v)));
            else
                body += le32(static_cast<uint32_t>(v.size())) + v;
        }
    } else {
        body = "xy";
    }
    Thrift h;
    h.i32(1, 0);
    h.i32(2, static_cast<int64_t>(body.size()));
    h.i32(3, static_cast<int64_t>(body.size()));
    h.begin(5);
    h.i32(1, static_cast<int64_t>(page.values.size()));
    h.i32(2, 0);
    h.i32(3, 3);
    h.i32(4, 3);
    h.end();
    h.out += '\0';
    return h.out + body;
}

// `rows`: what the footer says (default: the first column's values).
std::string parquet_file(const std::vector<Column>& columns, std::optional<int64_t> rows = std::nullopt) {
    std::string file = "PAR1";
    struct Placed {
        int64_t offset, size, values;
    };
    std::vector<Placed> placed;
    for (const Column& c : columns) {
        Placed p{static_cast<int64_t>(file.size()), 0, 0};
        for (const Page& page : c.pages) {
            file += page_bytes(c, page);
            p.values += static_cast<int64_t>(page.values.size());
        }
        p.size = static_cast<int64_t>(file.size()) - p.offset;
        placed.push_back(p);
    }
    int64_t n = rows.value_or(placed.empty() ? 0 : placed[0].values);
    Thrift w;
    w.i32(1, 1);
    w.list(2, 12, columns.size() + 1);
    w.element();
    w.binary(4, "schema");
    w.i32(5, static_cast<int64_t>(columns.size()));
    w.end();
    for (const Column& c : columns) {
        w.element();
        w.i32(1, c.is_int ? 1 : 6);
        w.i32(3, 0);
        w.binary(4, c.name);
        w.end();
    }
    w.i64(3, n);
    w.list(4, 12, 1);
    w.element();
    w.list(1, 12, columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
        w.element();
        w.i64(2, placed[i].offset);
        w.begin(3);
        w.i32(1, columns[i].is_int ? 1 : 6);
        w.list(2, 5, 1);
        w.varint(0);
        w.list(3, 8, 1);
        w.varint(columns[i].name.size());
        w.out += columns[i].name;
        w.i32(4, 0);
        w.i64(5, placed[i].values);
        w.i64(6, placed[i].size);
        w.i64(7, placed[i].size);
        w.i64(9, placed[i].offset);
        w.end();
        w.end();
    }
    w.i64(2, 0);
    w.i64(3, n);
    w.end();
    w.out += '\0';
    return file + w.out + le32(static_cast<uint32_t>(w.out.size())) + "PAR1";
}

std::vector<std::string> sequence(int from, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(std::to_string(from + i));
    return out;
}

// ---- the fixtures' expected texts ----

// Invalid UTF-8 as the program shows it: each maximal ill-formed subsequence
// becomes U+FFFD.
std::string repair(const std::string& s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
        unsigned char c = b(i);
        size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            out += s[i++];
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k <= need && i + k < s.size(); ++k) {
            unsigned char d = b(i + k);
            unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (d < l || d > h) break;
        }
        if (k == need + 1) {
            out += s.substr(i, k);
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += k;
    }
    return out;
}

std::string csv_line(const std::vector<std::string>& fields) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        const std::string& f = fields[i];
        if (f.find_first_of(",\"\r\n") == std::string::npos) {
            out += f;
            continue;
        }
        out += '"';
        for (char c : f) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

std::string grouped(uint64_t v) {
    std::string digits = std::to_string(v), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

TEST(ParquetCommands, FixturesThroughColumnsAndHead) {
    for (const Fixture& f : manifest(e2e::data_path("parquet"))) {
        SCOPED_TRACE(f.file);
        std::string path = e2e::data_path("parquet/" + f.file);
        if (f.expected[0] == '!') {
            // Refused by head (the footer alone may still describe it).
            auto head = run_quorvex({"head", path, "--csv"});
            EXPECT_EQ(head.status, 2);
            EXPECT_EQ(head.out, "");
            EXPECT_EQ(head.err, "error: " + f.expected.substr(1) + "\n");
            continue;
        }
        auto want = parse_expected(slurp(e2e::data_path("parquet/" + f.expected)));
        const uint64_t rows = want.size() - 1;

        std::string names;
        std::vector<std::string> header;
        for (const auto& cell : want[0]) {
            names += *cell + "\n";
            header.push_back(*cell);
        }
        auto columns = run_quorvex({"columns", path});
        EXPECT_EQ(columns.status, 0);
        EXPECT_EQ(columns.out, names);
        EXPECT_EQ(columns.err, "parquet: " + std::to_string(header.size()) + " columns, " + grouped(rows) + " rows\n");

        for (uint64_t n : {uint64_t{3}, rows + 5}) {
            std::string expected_csv = csv_line(header) + "\n";
            for (uint64_t r = 1; r <= std::min(n, rows); ++r) {
                std::vector<std::string> fields;
                for (const auto& cell : want[r]) fields.push_back(repair(cell.value_or("")));
                expected_csv += csv_line(fields) + "\n";
            }
            auto head = run_quorvex({"head", path, "--csv", "-n", std::to_string(n)});
            EXPECT_EQ(head.status, 0);
            EXPECT_EQ(head.err, "");
            EXPECT_EQ(head.out, expected_csv) << "n = " << n;
        }
    }
}

TEST(ParquetCommands, HandWrittenFiles) {
    TempDir dir;
    dir.write("people.parquet", parquet_file({{"id", true, {{{"1", "22"}}, {{"333"}}}},
                                              {"name", false, {{{"Alice", "Bo"}}, {{"a, \"quoted\" name"}}}}}));
    // Two pages per column; the second is broken, so only the first may be read.
    dir.write("pages.parquet",
              parquet_file({{"n", true, {{sequence(0, 50)}, {sequence(50, 50), true}}},
                            {"s", false, {{{std::vector<std::string>(50, "v")}}, {sequence(0, 50), true}}}}));
    // A footer that counts 1,048,576 rows over pages that were never written.
    dir.write("big.parquet", parquet_file({{"k", true, {{{"1"}, true}}}, {"v", false, {}}}, 1048576));
    dir.write("norows.parquet", parquet_file({{"only", true, {}}}));

    struct Case {
        std::vector<std::string> args;
        std::string out, err;
        int status = 0;
    };
    const std::vector<Case> cases = {
        {{"columns", "people.parquet"}, "id\nname\n", "parquet: 2 columns, 3 rows\n"},
        {{"columns", "big.parquet"}, "k\nv\n", "parquet: 2 columns, 1,048,576 rows\n"},
        {{"columns", "norows.parquet"}, "only\n", "parquet: 1 columns, 0 rows\n"},
        {{"head", "people.parquet"},
         "id   name\n---  ----------------\n1    Alice\n22   Bo\n333  a, \"quoted\" name\n",
         ""},
        {{"head", "people.parquet", "--csv", "-n", "2"}, "id,name\n1,Alice\n22,Bo\n", ""},
        {{"head", "people.parquet", "--csv"}, "id,name\n1,Alice\n22,Bo\n333,\"a, \"\"quoted\"\" name\"\n", ""},
        {{"head", "people.parquet", "-n", "0"}, "id  name\n--  ----\n", ""},
        {{"head", "people.parquet", "--rows=+1", "--delimiter", "\u00e9"}, "id  name\n--  -----\n1   Alice\n", ""},
        {{"head", "pages.parquet", "-n", "1", "--csv"}, "n,s\n0,v\n", ""},
        {{"head", "pages.parquet", "-n", "50", "--csv"},
         [] {
             std::string s = "n,s\n";
             for (int i = 0; i < 50; ++i) s += std::to_string(i) + ",v\n";
             return s;
         }(),
         ""},
        {{"head", "pages.parquet", "-n", "51"}, "", "error: a plain-encoded Parquet page ends mid-value\n", 2},
        {{"head", "big.parquet", "-n", "0", "--csv"}, "k,v\n", ""},
        {{"head", "norows.parquet", "--csv"}, "only\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto r = run_quorvex(RunOptions{c.args, dir.path()});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(ParquetCommands, FooterErrors) {
    TempDir dir;
    std::string good = parquet_file({{"a", true, {{{"1"}}}}});
    std::string body = good.substr(0, good.size() - 8);
    dir.write("long.parquet", body + le32(static_cast<uint32_t>(body.size() + 1)) + "PAR1");
    dir.write("cut.parquet", good.substr(0, good.size() - 1));
    dir.write("nothing.parquet", body + le32(0) + "PAR1");
    struct Case {
        std::string file, message;
    };
    const std::vector<Case> cases = {
        {"long.parquet", "long.parquet's footer is longer than the file"},
        {"cut.parquet",
         "cut.parquet begins with a Parquet magic number but does not end with one: the file is truncated"},
        {"nothing.parquet", "the Parquet metadata ends in the middle of a value"},
    };
    for (const Case& c : cases) {
        for (std::string command : {"columns", "head"}) {
            SCOPED_TRACE(command + " " + c.file);
            auto r = run_quorvex(RunOptions{{command, c.file}, dir.path()});
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "error: " + c.message + "\n");
        }
    }
}
