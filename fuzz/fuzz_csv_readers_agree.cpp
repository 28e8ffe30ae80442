// Fuzzes the two CSV readers against each other: the mapped scanner of the turbo
// engine (open_input.h, row_scan.h) and the record reader over libcsv of the
// native and sort-merge engines (csv_record.h) must see the same cells.
//
// Input: two control bytes, then the body of the file.
//   control bits 0-2  the delimiter: detected (0, 7), ',' ';' TAB '|' ' ', or the
//                     second control byte as it is (which may be refused)
//   control bit 3     a UTF-8 byte-order mark before the file
//   control bit 4     every LF of the body written as CR LF
//   control bit 5     a padding line first, so that the body starts within 32
//                     bytes before the record reader's 8 KiB read boundary
//   second byte       the padding's offset and which columns the sparse layout wants
// Checked on every input: both readers accept or refuse the file with the same
// message; they take the same header; they read the same rows, each with the same
// number of fields (a row shorter than the widest reads null past its end in the
// mapped reader) and each field with the same decoded bytes; a layout that wants
// only some columns (one of them twice) cuts the text into the same rows and sees
// the same cells.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "input/csv_record.h"
#include "input/input_text.h"
#include "input/open_input.h"
#include "input/row_scan.h"
#include "memory_file.h"

using namespace quorvex;

namespace {

// The record reader reads in 8 KiB blocks (csv_record.cpp).
constexpr uint64_t kReadBlock = 8192;
// Positions compared per row: enough for any row a short input makes interesting.
constexpr uint64_t kMaxPositions = 512;

void require(bool ok) {
    if (!ok) std::abort();
}

std::string file_bytes(uint8_t control, uint8_t extra, const uint8_t* body, size_t size) {
    std::string out;
    if (control & 8) out += "\xEF\xBB\xBF";
    if (control & 32) {
        const uint64_t target = kReadBlock - 1 - (extra & 31);
        out.append(target > out.size() ? target - out.size() : 0, 'p');
        out += '\n';
    }
    for (size_t i = 0; i < size; ++i) {
        if (body[i] == '\n' && (control & 16)) out += '\r';
        out += static_cast<char>(body[i]);
    }
    return out;
}

std::optional<char32_t> delimiter_option(uint8_t control, uint8_t extra) {
    switch (control & 7) {
        case 1:
            return U',';
        case 2:
            return U';';
        case 3:
            return U'\t';
        case 4:
            return U'|';
        case 5:
            return U' ';
        case 6:
            return static_cast<char32_t>(extra);
        default:
            return std::nullopt;
    }
}

// The rows of the record reader, each its fields' bytes.
using Rows = std::vector<std::vector<std::string>>;

struct MappedRows {
    std::vector<uint64_t> starts;
    std::vector<std::vector<FieldHandle>> cells;
};

MappedRows walk_mapped(const ColumnLayout& layout, const TextInput& in, uint64_t slots, bool cells_only) {
    MappedRows out;
    const char* text = in.slab.data();
    const uint64_t len = in.slab.size();
    std::vector<FieldHandle> row(slots);
    uint64_t p = in.data_offset;
    for (;;) {
        p = skip_blank_lines(EscapeMode::Csv, text, len, p, len);
        if (p >= len) break;
        std::fill(row.begin(), row.end(), kNullHandle);
        const uint64_t next = parse_row_fields(layout, text, len, p, len, row.data(), row.size());
        require(next > p && next <= len);
        if (cells_only) {
            std::vector<FieldHandle> again(slots, kNullHandle);
            parse_row_cells(layout, text, len, p, len, again.data(), again.size());
            require(again == row);
        }
        out.starts.push_back(p);
        out.cells.push_back(row);
        p = next;
    }
    return out;
}

}  // namespace

// Whether the input layer reads the file as its own bytes; a file it decodes
// first (a UTF-16 or UTF-32 byte-order mark, gzip or zstd, a refused container)
// is left to fuzz_decompressing_reader.
bool read_as_its_bytes(const std::string& path) {
    auto source = quorvex::open_input_source(path);
    return source && !source->decoded;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t control = data[0], extra = data[1];
    const std::string bytes = file_bytes(control, extra, data + 2, size - 2);
    // Only a CSV input goes to either reader.
    if (detect_input_kind(bytes) != InputKind::Csv) return 0;
    const std::optional<char32_t> delimiter = delimiter_option(control, extra);
    const std::string path = memory_file_path(bytes);
    if (!read_as_its_bytes(path)) return 0;

    auto records = open_csv_reader(path, delimiter);
    auto mapped = open_input_from_slab(InputSlab::from_buffer(bytes), path, delimiter);
    if (!records) {
        // Only a refused delimiter stops the record reader on a readable file.
        require(!mapped && mapped.error().message == records.error().message);
        return 0;
    }
    if (!mapped) {
        // The mapped reader refuses a file with nothing after its byte-order mark,
        // and one whose first line is blank; the record reader finds no header
        // there (and the engines that read with it refuse the file alike).
        const std::string_view body = std::string_view(bytes).substr(utf8_bom_length(bytes));
        require(mapped.error().message == "file has no header row: " + path);
        require(body.empty() || body.starts_with('\n') || body.starts_with("\r\n"));
        require(!records->header_fields());
        if (body.empty()) {
            CsvRecord none;
            auto more = records->next_record(none);
            require(more.has_value() && !*more);
        }
        return 0;
    }
    const auto& in = std::get<TextInput>(*mapped);
    require(in.delimiter == records->delimiter());

    // The header. Names that are not UTF-8 are repaired by the mapped reader and
    // refused by the engines of the record reader; their bytes are not compared.
    const auto& names = records->header_fields();
    require(names.has_value());
    if (std::all_of(names->begin(), names->end(), [](const std::string& n) { return is_valid_utf8(n); })) {
        require(in.header == *names);
    } else {
        require(in.header.size() == names->size());
    }

    Rows rows;
    uint64_t widest = 0;
    CsvRecord record;
    for (;;) {
        auto more = records->next_record(record);
        require(more.has_value());
        if (!*more) break;
        std::vector<std::string> fields;
        for (uint64_t i = 0; i < record.size(); ++i) fields.emplace_back(record.field(i));
        widest = std::max(widest, record.size());
        rows.push_back(std::move(fields));
    }

    // Every position up to one past the widest row.
    const uint64_t positions = std::min(widest + 1, kMaxPositions);
    std::vector<std::optional<uint64_t>> all;
    for (uint64_t j = 0; j < positions; ++j) all.push_back(j);
    auto full_map = build_csv_column_map(in.delimiter, all);
    require(full_map.has_value());
    const MappedRows full = walk_mapped(ColumnLayout(std::move(*full_map)), in, positions, false);

    require(full.cells.size() == rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        const auto& fields = rows[r];
        const auto& cells = full.cells[r];
        for (uint64_t j = 0; j < positions; ++j) {
            if (j >= fields.size()) {
                require(cells[j] == kNullHandle);
                continue;
            }
            require(cells[j] != kNullHandle && cells[j] != kOversizedHandle);
            require(decode_field_bytes(in.slab, cells[j]) == fields[j]);
        }
    }

    // Some positions (picked by the second control byte), position 0 twice.
    std::vector<std::optional<uint64_t>> some;
    std::vector<uint64_t> picked;
    for (uint64_t j = 0; j < positions; ++j)
        if (j == 0 || ((extra >> (j % 8)) & 1)) picked.push_back(j);
    for (uint64_t j : picked) some.push_back(j);
    some.push_back(0);
    auto some_map = build_csv_column_map(in.delimiter, some);
    require(some_map.has_value());
    const MappedRows sparse = walk_mapped(ColumnLayout(std::move(*some_map)), in, some.size(), true);
    require(sparse.starts == full.starts);
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t s = 0; s < picked.size(); ++s) require(sparse.cells[r][s] == full.cells[r][picked[s]]);
        require(sparse.cells[r].back() == full.cells[r][0]);
    }
    return 0;
}
