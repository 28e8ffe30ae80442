// Fuzzes opening an input (detection, delimiter, header) and scanning its rows.
//
// Input: two control bytes (delimiter option, wanted columns, key count, settings),
// then the file's bytes. The file goes through a memory file so that the real
// mapping path is used. Checked on every input: opening from the file and from
// memory agree; the full and the key-only layout cut the text into the same rows,
// and in NDJSON the same as a layout that walks every member;
// every row makes progress; every handle lies inside the slab and converts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/csv_field.h"
#include "input/input_text.h"
#include "input/json_value_skip.h"
#include "input/loaded_side.h"
#include "input/open_input.h"
#include "memory_file.h"

using namespace quorvex;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

std::vector<uint64_t> walk_rows(const ColumnLayout& layout, const InputSlab& slab, uint64_t from, uint64_t width,
                                const ValueRules& settings) {
    std::vector<uint64_t> starts;
    std::vector<FieldHandle> row(width == 0 ? 1 : width);
    const char* text = slab.data();
    const uint64_t len = slab.size();
    uint64_t p = from;
    for (;;) {
        p = skip_blank_lines(slab.mode(), text, len, p, len);
        if (p >= len) break;
        starts.push_back(p);
        std::fill(row.begin(), row.end(), kNullHandle);
        uint64_t next = parse_row_fields(layout, text, len, p, len, row.data(), row.size());
        require(next > p && next <= len);
        for (FieldHandle h : row) {
            (void)field_handle_to_string(slab, h);
            (void)field_handle_to_compare_value(slab, h, settings);
            auto shown = field_handle_to_display_text(slab, h, settings, "a report cell");
            require(shown.has_value());
            if (!is_special_handle(h)) {
                require(handle_offset(h) + handle_length(h) <= len);
                require(field_handles_equal(slab, h, slab, h));
            }
        }
        p = next;
    }
    return starts;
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
    const uint8_t control = data[0], columns = data[1];
    data += 2;
    size -= 2;
    std::optional<char32_t> delimiter;
    switch (control & 3) {
        case 1:
            delimiter = U',';
            break;
        case 2:
            delimiter = U';';
            break;
        case 3:
            delimiter = static_cast<char32_t>(columns);
            break;
        default:
            break;
    }
    ValueRules settings;
    settings.trim = control & 4;
    settings.ignore_case = control & 8;
    settings.empty_is_null = control & 16;

    std::string path = memory_file_path(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!read_as_its_bytes(path)) return 0;
    (void)is_parquet_file(path);
    (void)probe_parquet_or_ndjson(path);
    auto opened = open_input(path, delimiter);
    std::string bytes(reinterpret_cast<const char*>(data), size);
    auto in_memory = open_input_from_slab(InputSlab::from_buffer(bytes), path, delimiter);
    require(opened.has_value() == in_memory.has_value());
    if (!opened) {
        require(opened.error().message == in_memory.error().message);
        return 0;
    }
    auto& text = std::get<TextInput>(*opened);
    const auto& mem = std::get<TextInput>(*in_memory);
    require(text.header == mem.header && text.data_offset == mem.data_offset && text.delimiter == mem.delimiter);
    require(text.data_offset <= text.slab.size());

    // Wanted: some header names (picked by the control bits), one missing name.
    std::vector<std::string> wanted;
    for (size_t i = 0; i < text.header.size() && wanted.size() < 6; ++i)
        if ((columns >> (i % 8)) & 1) wanted.push_back(text.header[i]);
    if (!text.header.empty()) wanted.push_back(text.header.back());
    if (columns & 0x80) wanted.push_back("\x01missing");
    uint64_t k = (control >> 5) & 3;

    const uint64_t data_offset = text.data_offset;
    const char d = text.delimiter;
    auto loaded = load_side_columns(std::move(*opened), wanted, k, 1);
    require(loaded.has_value());
    const auto& side = std::get<TextSide>(*loaded);
    auto full = walk_rows(side.full, side.slab, data_offset, side.width, settings);
    auto keys = walk_rows(side.key_only, side.slab, data_offset, side.key_width, settings);
    require(full == keys);
    // NDJSON: those layouts may stop walking a row's members once their keys are
    // read; a layout whose one key no row has walks every member of every row.
    if (side.slab.mode() != EscapeMode::Csv) {
        const std::vector<std::optional<std::string>> never = {std::string("\x01never")};
        auto walked = build_json_key_table(never, 1);
        require(walked.has_value());
        require(walk_rows(ColumnLayout(std::move(*walked)), side.slab, data_offset, 1, settings) == full);
    }

    // Field and value skips from every row start.
    const char* t = side.slab.data();
    const uint64_t len = side.slab.size();
    for (uint64_t start : full) {
        if (side.slab.mode() == EscapeMode::Csv) {
            TerminatorCursor cursor(t, len, d, start);
            SkipResult r = skip_csv_fields(cursor, t, len, start, len, d, 1 + (columns & 3), true);
            require(r.offset <= len);
            require(skip_csv_row_rest(t, start, len, d) <= len);
        } else {
            uint64_t e = skip_json_value(t, len, start, len);
            require(e >= start && e <= len);
            uint64_t c = find_json_container_end(t, len, start, len);
            require(c > start && c <= len);
        }
    }
    return 0;
}
