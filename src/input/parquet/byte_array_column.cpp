#include "input/parquet/byte_array_column.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "input/parquet/chunk_pages.h"
#include "input/parquet/column_chunk.h"
#include "input/parquet/decompress.h"
#include "input/parquet/encodings.h"
#include "input/parquet/narrow_footer.h"
#include "input/parquet/pages.h"
#include "input/parquet/thrift_compact.h"
#include "input/parquet/value_text.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelIndexPerRow = "one dictionary index per row";
constexpr std::string_view kLabelUncompressedColumn = "the uncompressed column";
constexpr std::string_view kLabelExpandedPage = "the expanded snappy page";
constexpr std::string_view kLabelDecompressedPage = "the decompressed page";
constexpr std::string_view kLabelLevels = "definition levels for the page";
constexpr std::string_view kLabelPageIndices = "dictionary indices for the page";
constexpr std::string_view kLabelHandlePerRow = "one handle per row";
constexpr std::string_view kLabelHandlePerValue = "one handle per value in the page";
constexpr std::string_view kLabelRenderedColumn = "the rendered column";

// The footer's counts are only hints for the first reservations: a hostile
// footer must not make the reader ask for more than the file could hold (a row
// takes at least a fraction of a byte, a Snappy byte expands at most 22 times).
uint64_t plausible_rows(int64_t num_rows, uint64_t file_size) {
    if (num_rows <= 0) return 0;
    return std::min<uint64_t>(static_cast<uint64_t>(num_rows), saturating_bytes(file_size, 64));
}

// One column's reading state: the whole column, or one chunk of it.
class ColumnReader {
public:
    ColumnReader(std::string_view file, std::string_view path, const ParquetFooter& footer, uint64_t column,
                 ChunkReadBuffers& buffers, const ExpandedWindow* window = nullptr)
        : file_(file),
          path_(path),
          footer_(footer),
          column_(column),
          optional_(footer.optional[column]),
          window_(window),
          levels_(buffers.levels),
          page_indices_(buffers.page_indices),
          page_values_(buffers.page_values),
          out_(buffers.values) {}

    // Every row group; the result is moved out of the buffers.
    Result<ParquetColumnValues> read();
    // Row group `group` alone, into the buffers (cleared first, capacity kept): the
    // pages that hold its rows [buffers.row_from, buffers.row_to).
    Status read_group(uint64_t group, ChunkReadBuffers& buffers);

private:
    RunError broken(std::string_view what) const { return make_parquet_read_error(what, path_); }
    RunError unsupported(std::string_view what) const { return make_parquet_unsupported_error(what, path_); }
    // A limit of the raw reading that the full reader's decoder does not have.
    RunError for_full_reader(std::string_view what) {
        full_reader_ = true;
        return unsupported(what);
    }
    // The full reader's decoder may read the column: a flat column of a known type.
    bool renderable() const {
        return footer_.columns[column_].has_value() && !footer_.repeated[column_] && !footer_.nested[column_];
    }

    Status check_chunk(const FooterChunkMeta& chunk, bool first_group);
    Status read_chunk(const FooterChunkMeta& chunk);
    Result<ParquetColumnValues> read_raw();
    Status read_raw_group(uint64_t group, bool& went_plain, uint64_t& expanded_bytes);
    Result<ParquetColumnValues> read_rendered();
    void clear_values();
    Status render_chunk(const FooterChunkMeta& chunk, DecodedColumn& rendering);

public:
    // The chunk's pages, as walk_chunk_pages reads them.
    bool more(uint64_t position) const {
        return position < chunk_end_ && values_read_ < std::min(values_wanted_, row_to_);
    }
    Result<PageHeaderInfo> header(uint64_t position);
    Result<std::string_view> body(const PageHeaderInfo& page);
    Status dictionary(const PageHeaderInfo& page, std::string_view body);
    Status data(const PageHeaderInfo& page, std::string_view body);
    Status other(const PageHeaderInfo& page, std::string_view body);

private:
    Result<std::string_view> page_bytes(const PageHeaderInfo& page, std::string_view body, uint64_t& base);
    Result<std::string_view> expand_page(const PageHeaderInfo& page, std::string_view body, uint64_t& base);
    Status place_page_values(std::vector<ValueHandle>& handles, size_t from);
    Status read_dictionary_page(const PageHeaderInfo& page, std::string_view bytes, uint64_t base);
    Status read_data_page(const PageHeaderInfo& page, std::string_view bytes, uint64_t base);
    Status leave_dictionary_encoding();
    // Appends one entry per row of the page to `out`: value(i) for the row that
    // holds the page's i-th value, `null` for a row without one (by levels_ when
    // not every row has a value).
    template <class T, class Value>
    Status spread_over_rows(std::vector<T>& out, uint64_t rows, uint64_t present, T null, std::string_view label,
                            Value&& value) {
        TRY(try_reserve_growing(out, rows, label));
        if (present == rows) {
            for (uint64_t r = 0; r < rows; ++r) out.push_back(value(r));
            return {};
        }
        uint64_t next = 0;
        for (uint64_t r = 0; r < rows; ++r) out.push_back(levels_[r] != 0 ? value(next++) : null);
        return {};
    }
    Status append_dictionary_rows(uint64_t rows, uint64_t present);
    Status append_plain_rows(std::string_view values, uint64_t base, uint64_t rows, uint64_t present);
    void finish();

    std::string_view file_;
    std::string_view path_;
    const ParquetFooter& footer_;
    uint64_t column_;
    bool optional_;
    const ExpandedWindow* window_;
    uint64_t window_used_ = 0;
    uint64_t rows_hint_ = 0;  // rows to make room for when the rows turn into handles
    bool chunk_only_ = false;
    bool full_reader_ = false;  // the raw reading stopped at what only the full reader's decoder reads
    PageCodec codec_ = PageCodec::None;
    bool still_dictionary_ = true;
    uint64_t dictionary_base_ = 0;
    uint64_t values_read_ = 0;    // from the current chunk's data pages
    uint64_t values_wanted_ = 0;  // the current chunk's values
    uint64_t row_from_ = 0;       // data pages whose rows all come before this one are passed over
    uint64_t row_to_ = UINT64_MAX;  // no data page is read once the rows reach this one
    std::optional<uint64_t> first_row_;  // the chunk row of the first data page read
    uint64_t chunk_end_ = 0;      // where the current chunk's bytes end in the file
    uint64_t expanded_bytes_ = 0;
    PageBuffer page_;         // the last page expand_page decompressed
    bool page_held_ = false;  // the page being read is in page_: its handles name bytes there
    std::vector<uint8_t>& levels_;
    std::vector<uint32_t>& page_indices_;
    std::vector<ValueHandle>& page_values_;
    ParquetColumnValues& out_;
};

Status ColumnReader::check_chunk(const FooterChunkMeta& chunk, bool first_group) {
    if (footer_.repeated[column_]) return std::unexpected(unsupported("repeated parquet columns are not read here"));
    if (chunk.in_other_file)
        return std::unexpected(unsupported("parquet column chunks kept in other files are not read here"));
    if (!chunk.codec) return std::unexpected(unsupported("parquet compressed with this codec is not read here"));
    if (chunk.physical_type != static_cast<int64_t>(PhysicalType::ByteArray))
        return std::unexpected(for_full_reader("only BYTE_ARRAY parquet columns are read here"));
    if (!footer_.text[column_])
        return std::unexpected(for_full_reader("only parquet byte arrays of text are read here"));
    if (first_group) {
        codec_ = *chunk.codec;
    } else if (chunk.codec != codec_) {
        return std::unexpected(for_full_reader("a parquet column changes compression between row groups"));
    }
    return {};
}

Result<PageHeaderInfo> ColumnReader::header(uint64_t position) {
    ThriftCursor c(file_.substr(static_cast<size_t>(position)));
    PageHeaderInfo page;
    auto read = read_page_header_fields(c, page);
    if (page.has_v2_header) {
        full_reader_ = true;
        return std::unexpected(make_data_page_v2_error(path_));
    }
    if (!read) return std::unexpected(word_narrow_thrift_error(c, std::move(read.error()), path_));
    page.data_start = position + c.position;
    return page;
}

// The page's bytes: the body in the file, or for a Snappy chunk the body
// expanded onto the end of the column's expanded bytes. `base` is where they start.
Result<std::string_view> ColumnReader::page_bytes(const PageHeaderInfo& page, std::string_view body, uint64_t& base) {
    if (codec_ == PageCodec::None) {
        base = page.data_start;
        if (base + body.size() > kMaxValueOffset)
            return std::unexpected(unsupported("parquet files past a terabyte are not read here"));
        return body;
    }
    if (codec_ != PageCodec::Snappy) return expand_page(page, body, base);
    auto corrupt = [&] { return std::unexpected(broken("a snappy page in the parquet file will not decompress")); };
    auto preamble = read_snappy_preamble(body);
    if (!preamble) return corrupt();
    // The declared length may be no more than the page header says, nor more than
    // the body can expand to (a Snappy element yields at most 22 bytes per byte).
    if (page.negative_uncompressed_size || preamble->length > page.uncompressed_page_size ||
        preamble->length > saturating_bytes(body.size(), kSnappyMostExpansion))
        return corrupt();
    expanded_bytes_ += preamble->length;
    if (window_ != nullptr) {
        if (preamble->length > window_->capacity - window_used_)
            return std::unexpected(broken("a parquet column chunk expands past its uncompressed size"));
        base = window_->base + window_used_;
        if (base + preamble->length > kMaxValueOffset)
            return std::unexpected(unsupported("parquet columns of more than a terabyte are not read here"));
        char* at = window_->data + window_used_;
        window_used_ += preamble->length;
        if (!decode_snappy_block_into(body, *preamble, at)) return corrupt();
        return std::string_view(at, static_cast<size_t>(preamble->length));
    }
    auto& expanded = out_.expanded;
    base = expanded.size();
    if (base + preamble->length > kMaxValueOffset)
        return std::unexpected(unsupported("parquet columns of more than a terabyte are not read here"));
    TRY(try_reserve_growing(expanded, preamble->length, kLabelExpandedPage));
    TRY(try_resize_unwritten(expanded, base + preamble->length, kLabelExpandedPage));
    if (!decode_snappy_block_into(body, *preamble, expanded.data() + base)) return corrupt();
    return std::string_view(expanded.data() + base, static_cast<size_t>(preamble->length));
}

// A page of the other codecs (gzip, zstd, LZ4_RAW) decompressed as the full reader
// decompresses it, into a buffer kept from page to page: its values are then read
// from there, their handles counting from the page's first byte, and only their
// bytes are put where a Snappy page's bytes go (place_page_values). A page that
// does not decompress is left to the full reader, which words the error as it
// always has.
Result<std::string_view> ColumnReader::expand_page(const PageHeaderInfo& page, std::string_view body, uint64_t& base) {
    if (page.negative_uncompressed_size)
        return std::unexpected(for_full_reader("a parquet page has a negative uncompressed size"));
    auto expanded_page = decompress_parquet_page(codec_, body, page.uncompressed_page_size);
    if (!expanded_page) return std::unexpected(for_full_reader("a compressed parquet page will not decompress"));
    page_ = std::move(*expanded_page);
    page_held_ = true;
    base = 0;
    return page_.view();
}

// The values of the page held in page_ named by handles[from..], copied one after
// another onto the end of the window or the column's buffer, their handles moved there.
Status ColumnReader::place_page_values(std::vector<ValueHandle>& handles, size_t from) {
    if (!page_held_) return {};
    uint64_t bytes = 0;
    for (size_t i = from; i < handles.size(); ++i)
        if (!is_null_value(handles[i])) bytes += value_length(handles[i]);
    char* at = nullptr;
    uint64_t base = 0;
    if (window_ != nullptr) {
        if (bytes > window_->capacity - window_used_)
            return std::unexpected(broken("a parquet column chunk expands past its uncompressed size"));
        base = window_->base + window_used_;
        at = window_->data + window_used_;
        window_used_ += bytes;
    } else {
        base = out_.expanded.size();
        TRY(try_reserve_growing(out_.expanded, bytes, kLabelDecompressedPage));
        TRY(try_resize_unwritten(out_.expanded, base + bytes, kLabelDecompressedPage));
        at = out_.expanded.data() + base;
    }
    if (base + bytes > kMaxValueOffset)
        return std::unexpected(unsupported("parquet columns of more than a terabyte are not read here"));
    expanded_bytes_ += bytes;
    const char* page = page_.data();
    uint64_t placed = 0;
    for (size_t i = from; i < handles.size(); ++i) {
        const ValueHandle h = handles[i];
        if (is_null_value(h)) continue;
        const uint64_t length = value_length(h);
        if (length > 0) std::memcpy(at + placed, page + value_offset(h), static_cast<size_t>(length));
        handles[i] = pack_value_handle(base + placed, length);
        placed += length;
    }
    return {};
}

Status ColumnReader::read_chunk(const FooterChunkMeta& chunk) {
    const int64_t start = chunk.dictionary_page_offset > 0 ? chunk.dictionary_page_offset : chunk.data_page_offset;
    if (start < 0 || chunk.total_compressed_size < 0 || static_cast<uint64_t>(start) > file_.size())
        return std::unexpected(broken("a parquet page runs past the file"));
    const uint64_t from = static_cast<uint64_t>(start);
    chunk_end_ = std::min<uint64_t>(file_.size(), from + static_cast<uint64_t>(chunk.total_compressed_size));
    dictionary_base_ = out_.dictionary.size();
    values_read_ = 0;
    first_row_.reset();
    values_wanted_ = chunk.num_values > 0 ? static_cast<uint64_t>(chunk.num_values) : 0;
    return walk_chunk_pages(from, *this);
}

Result<std::string_view> ColumnReader::body(const PageHeaderInfo& page) {
    if (page.negative_compressed_size || !page_body_in_file(file_.size(), page))
        return std::unexpected(broken("a parquet page runs past the file"));
    return file_.substr(static_cast<size_t>(page.data_start), static_cast<size_t>(page.compressed_page_size));
}

Status ColumnReader::dictionary(const PageHeaderInfo& page, std::string_view body) {
    if (page.encoding != kEncodingPlain && page.encoding != kEncodingPlainDictionary)
        return std::unexpected(for_full_reader("only PLAIN parquet dictionaries are read here"));
    uint64_t base = 0;
    page_held_ = false;
    auto bytes = TRY(page_bytes(page, body, base));
    const size_t from = out_.dictionary.size();
    TRY(read_dictionary_page(page, bytes, base));
    return place_page_values(out_.dictionary, from);
}

Status ColumnReader::data(const PageHeaderInfo& page, std::string_view body) {
    if (page.page_type == kDataPageV2) {
        full_reader_ = true;
        return std::unexpected(make_data_page_v2_error(path_));
    }
    // A page may not hold more rows than its chunk has left.
    if (page.num_values > values_wanted_ - values_read_)
        return std::unexpected(broken("a parquet page holds more values than its column chunk"));
    if (values_read_ + page.num_values <= row_from_) {
        values_read_ += page.num_values;
        return {};
    }
    if (!first_row_) first_row_ = values_read_;
    uint64_t base = 0;
    page_held_ = false;
    auto bytes = TRY(page_bytes(page, body, base));
    return read_data_page(page, bytes, base);
}

Status ColumnReader::other(const PageHeaderInfo& page, std::string_view) {
    if (page.page_type == kIndexPage) return {};
    return std::unexpected(broken("unknown parquet page type"));
}

Status ColumnReader::read_dictionary_page(const PageHeaderInfo& page, std::string_view bytes, uint64_t base) {
    if (page.negative_num_values) return std::unexpected(broken("a parquet page has a negative value count"));
    const uint64_t count = page.num_values;
    // Indices are 32 bits wide, one value of which marks a null row.
    if (count > kNullDictionaryIndex - out_.dictionary.size())
        return std::unexpected(unsupported("parquet dictionaries of 4294967295 values or more are not read here"));
    return decode_plain_byte_array_page(bytes, base, count, out_.dictionary, path_);
}

// Stops keeping indices: every row so far becomes its dictionary value's handle.
Status ColumnReader::leave_dictionary_encoding() {
    still_dictionary_ = false;
    TRY(try_reserve_more(out_.handles, std::max<uint64_t>(rows_hint_, out_.indices.size()), kLabelHandlePerRow));
    for (uint32_t index : out_.indices)
        out_.handles.push_back(index == kNullDictionaryIndex ? kNullValueHandle : out_.dictionary[index]);
    // A chunk reader keeps its buffers for the next chunk; the whole column lets the indices go.
    if (chunk_only_)
        out_.indices.clear();
    else
        std::vector<uint32_t>().swap(out_.indices);
    return {};
}

// The page's present indices are in page_indices_, already moved to the whole
// dictionary and checked.
Status ColumnReader::append_dictionary_rows(uint64_t rows, uint64_t present) {
    if (!still_dictionary_)
        return spread_over_rows(out_.handles, rows, present, kNullValueHandle, kLabelHandlePerRow,
                                [&](uint64_t i) { return out_.dictionary[page_indices_[i]]; });
    if (present == rows) {
        TRY(try_reserve_growing(out_.indices, rows, kLabelIndexPerRow));
        out_.indices.insert(out_.indices.end(), page_indices_.begin(), page_indices_.begin() + rows);
        return {};
    }
    return spread_over_rows(out_.indices, rows, present, kNullDictionaryIndex, kLabelIndexPerRow,
                            [&](uint64_t i) { return page_indices_[i]; });
}

Status ColumnReader::append_plain_rows(std::string_view values, uint64_t base, uint64_t rows, uint64_t present) {
    if (still_dictionary_) TRY(leave_dictionary_encoding());
    if (present == rows) {
        const size_t from = out_.handles.size();
        TRY(decode_plain_byte_array_page(values, base, present, out_.handles, path_));
        return place_page_values(out_.handles, from);
    }
    page_values_.clear();
    TRY(decode_plain_byte_array_page(values, base, present, page_values_, path_));
    TRY(place_page_values(page_values_, 0));
    return spread_over_rows(out_.handles, rows, present, kNullValueHandle, kLabelHandlePerRow,
                            [&](uint64_t i) { return page_values_[i]; });
}

Status ColumnReader::read_data_page(const PageHeaderInfo& page, std::string_view bytes, uint64_t base) {
    if (page.negative_num_values) return std::unexpected(broken("a parquet page has a negative value count"));
    const uint64_t rows = page.num_values;
    uint64_t present = rows;
    std::string_view values = bytes;
    uint64_t values_base = base;
    if (optional_) {
        if (page.definition_level_encoding != kEncodingRle)
            return std::unexpected(broken("parquet definition levels are not RLE"));
        V1Levels split;
        switch (split_v1_levels(bytes, split)) {
            case V1LevelsFault::NoLengthWord:
                return std::unexpected(broken("a parquet page has no definition levels"));
            case V1LevelsFault::PastPage:
                return std::unexpected(broken("a parquet page ends inside its levels"));
            case V1LevelsFault::None:
                break;
        }
        // Room first, so that the only failure left below is the levels' own.
        TRY(try_reserve_more(levels_, rows, kLabelLevels));
        auto decoded = decode_definition_levels(split.levels, rows, levels_);
        if (!decoded) return std::unexpected(broken("a parquet page ran out of definition levels"));
        present = *decoded;
        values = split.values;
        values_base = base + static_cast<uint64_t>(split.values.data() - bytes.data());
    }

    switch (page.encoding) {
        case kEncodingPlainDictionary:
        case kEncodingRleDictionary: {
            const uint64_t dictionary_size = out_.dictionary.size();
            if (present > 0 && dictionary_size == 0)
                return std::unexpected(broken("a parquet data page wants a dictionary there is none of"));
            if (values.empty()) return std::unexpected(broken("a parquet page has no bit width"));
            const unsigned width = static_cast<uint8_t>(values[0]);
            if (width > 32) return std::unexpected(broken("a parquet dictionary index is wider than 32 bits"));
            TRY(try_resize_unwritten(page_indices_, present, kLabelPageIndices));
            RleHybridDecoder decoder(values.substr(1), width);
            if (present > 0 && !decoder.next_batch(page_indices_.data(), static_cast<size_t>(present)))
                return std::unexpected(broken("a parquet page ran out of dictionary indices"));
            const uint64_t base_index = dictionary_base_;
            const uint64_t room = dictionary_size > base_index ? dictionary_size - base_index : 0;
            bool in_range = true;
            for (uint64_t i = 0; i < present; ++i) {
                in_range &= page_indices_[i] < room;
                page_indices_[i] += static_cast<uint32_t>(base_index);
            }
            if (!in_range) return std::unexpected(broken("a parquet dictionary index is out of range"));
            TRY(append_dictionary_rows(rows, present));
            break;
        }
        case kEncodingPlain:
            TRY(append_plain_rows(values, values_base, rows, present));
            break;
        default:
            // The full reader reads the other encodings.
            return std::unexpected(for_full_reader("only PLAIN and dictionary parquet encodings are read here"));
    }
    values_read_ += rows;
    return {};
}

void ColumnReader::finish() {
    out_.dictionary_encoded = still_dictionary_ && (!out_.dictionary.empty() || !out_.indices.empty());
    if (!out_.dictionary_encoded) out_.indices.clear();
}

Result<ParquetColumnValues> ColumnReader::read() {
    auto raw = read_raw();
    if (raw || !full_reader_ || !renderable()) return raw;
    return read_rendered();
}

void ColumnReader::clear_values() {
    out_.dictionary.clear();
    out_.indices.clear();
    out_.handles.clear();
    out_.expanded.clear();
    out_.dictionary_encoded = false;
}

// Every row group's chunk rendered by the full reader: the column is rendered
// whole, never part raw and part rendered, so that every handle names its text.
Result<ParquetColumnValues> ColumnReader::read_rendered() {
    clear_values();
    std::vector<uint32_t>().swap(out_.indices);
    TRY(try_reserve_more(out_.handles, rows_hint_, kLabelHandlePerRow));
    DecodedColumn rendering;
    for (const auto& group : footer_.row_groups) TRY(render_chunk(group[column_], rendering));
    return std::move(out_);
}

// Decodes the chunk through the full reader's decoder and renderer, each value's
// text as the turbo engine shows it, and appends its text to the column's own
// buffer and a handle per row. The full reader's errors are the turbo engine's,
// the file's path added.
Status ColumnReader::render_chunk(const FooterChunkMeta& meta, DecodedColumn& rendering) {
    check_invariant(footer_.columns[column_].has_value(), "a Parquet column rendered without its type");
    const ParquetColumnInfo& column = *footer_.columns[column_];
    if (meta.in_other_file)
        return std::unexpected(unsupported("parquet column chunks kept in other files are not read here"));
    if (!meta.codec) return std::unexpected(unsupported("parquet compressed with this codec is not read here"));
    const ColumnChunkInfo chunk = column_chunk_info(meta, *meta.codec);
    const uint64_t rows = meta.num_values > 0 ? static_cast<uint64_t>(meta.num_values) : 0;
    rendering.text.clear();
    rendering.handles.clear();
    auto added = decode_column_chunk(file_, column, chunk, rows, row_to_, rendering);
    if (!added) return std::unexpected(broken(added.error().message));
    // No page takes the chunk past its rows: short of them, or of the last row
    // wanted, it yielded too few.
    if (*added < std::min(rows, row_to_))
        return std::unexpected(broken(make_row_group_yield_error(column.name, *added, rows).message));
    const uint64_t base = out_.expanded.size(), bytes = rendering.text.size();
    if (bytes > kMaxValueOffset - base)
        return std::unexpected(unsupported("parquet columns of more than a terabyte are not read here"));
    TRY(try_reserve_growing(out_.expanded, bytes, kLabelRenderedColumn));
    TRY(try_resize_unwritten(out_.expanded, base + bytes, kLabelRenderedColumn));
    if (bytes > 0) std::memcpy(out_.expanded.data() + base, rendering.text.data(), static_cast<size_t>(bytes));
    TRY(try_reserve_growing(out_.handles, rendering.handles.size(), kLabelHandlePerRow));
    for (const FieldHandle h : rendering.handles) {
        if (h == kOversizedHandle) return std::unexpected(broken("a parquet value is larger than eight megabytes"));
        // A rendered value's handle has the offset and length bits of a value
        // handle, and no escape flag.
        out_.handles.push_back(h == kNullHandle ? kNullValueHandle : h + base);
    }
    return {};
}

Result<ParquetColumnValues> ColumnReader::read_raw() {
    uint64_t uncompressed = 0;
    for (const auto& group : footer_.row_groups) {
        if (column_ >= group.size()) return std::unexpected(broken("a row group is missing a column"));
        const int64_t size = group[column_].total_uncompressed_size;
        if (size > 0 && __builtin_add_overflow(uncompressed, static_cast<uint64_t>(size), &uncompressed))
            uncompressed = UINT64_MAX;
    }
    rows_hint_ = plausible_rows(footer_.num_rows, file_.size());
    // A column that is not read raw in every row group is not read raw at all.
    for (size_t g = 0; g < footer_.row_groups.size(); ++g) TRY(check_chunk(footer_.row_groups[g][column_], g == 0));
    TRY(try_reserve_more(out_.indices, rows_hint_, kLabelIndexPerRow));
    uncompressed = std::min(uncompressed, saturating_bytes(file_.size(), kSnappyMostExpansion));
    for (size_t g = 0; g < footer_.row_groups.size(); ++g) {
        const FooterChunkMeta& chunk = footer_.row_groups[g][column_];
        TRY(check_chunk(chunk, g == 0));
        if (g == 0 && codec_ != PageCodec::None)
            TRY(try_reserve_more(out_.expanded, uncompressed, kLabelUncompressedColumn));
        TRY(read_chunk(chunk));
    }
    finish();
    if (!out_.dictionary_encoded) std::vector<uint32_t>().swap(out_.indices);
    return std::move(out_);
}

Status ColumnReader::read_group(uint64_t group, ChunkReadBuffers& buffers) {
    buffers.rendered = false;
    buffers.value_bytes = false;
    if (window_ == nullptr) {
        row_from_ = buffers.row_from;
        row_to_ = buffers.row_to;
    }
    auto raw = read_raw_group(group, buffers.went_plain, buffers.expanded_bytes);
    buffers.first_row = first_row_.value_or(values_read_);
    // A chunk the raw reading refuses for any reason is rendered: the whole column
    // may be rendered for another chunk's sake, and the chunk must then read as
    // it does there. (A chunk's own error is never shown: its caller reads the
    // column whole to word one.) A chunk given a window is rendered only where the
    // raw reading cannot read it: a window too small is the caller's to know.
    if (raw || !renderable() || (window_ != nullptr && !full_reader_)) return raw;
    if (group >= footer_.row_groups.size() || column_ >= footer_.row_groups[group].size()) return raw;
    clear_values();
    buffers.went_plain = true;
    buffers.expanded_bytes = 0;
    buffers.rendered = true;
    const int64_t values = footer_.row_groups[group][column_].num_values;
    const uint64_t chunk_rows = values > 0 ? static_cast<uint64_t>(values) : 0;
    rows_hint_ = std::min(chunk_rows, plausible_rows(footer_.num_rows, file_.size()));
    TRY(try_reserve_more(out_.handles, rows_hint_, kLabelHandlePerRow));
    buffers.rendering.value_bytes = buffers.want_value_bytes;
    buffers.rendering.text_among_value_bytes = false;
    buffers.rendering.skip_rows = row_from_;
    TRY(render_chunk(footer_.row_groups[group][column_], buffers.rendering));
    buffers.first_row = buffers.rendering.first_row;
    // A chunk of value bytes and texts together is not one of value bytes.
    buffers.value_bytes = buffers.want_value_bytes && has_value_bytes(*footer_.columns[column_]) &&
                          !buffers.rendering.text_among_value_bytes;
    return {};
}

Status ColumnReader::read_raw_group(uint64_t group, bool& went_plain, uint64_t& expanded_bytes) {
    chunk_only_ = true;
    clear_values();
    went_plain = false;
    expanded_bytes = 0;
    if (group >= footer_.row_groups.size() || column_ >= footer_.row_groups[0].size() ||
        column_ >= footer_.row_groups[group].size())
        return std::unexpected(broken("a row group is missing a column"));
    const FooterChunkMeta& chunk = footer_.row_groups[group][column_];
    if (group > 0) TRY(check_chunk(footer_.row_groups[0][column_], true));
    TRY(check_chunk(chunk, group == 0));
    const uint64_t chunk_rows = chunk.num_values > 0 ? static_cast<uint64_t>(chunk.num_values) : 0;
    rows_hint_ = std::min(chunk_rows, plausible_rows(footer_.num_rows, file_.size()));
    TRY(read_chunk(chunk));
    finish();
    went_plain = !still_dictionary_;
    expanded_bytes = expanded_bytes_;
    return {};
}

}  // namespace

Status decode_plain_byte_array_page(std::string_view page, uint64_t base, uint64_t count, std::vector<ValueHandle>& out,
                                    std::string_view path) {
    // Every value takes at least its four length bytes, so a count the page
    // cannot hold fails below before it is all reserved.
    TRY(try_reserve_growing(out, std::min<uint64_t>(count, page.size() / 4), kLabelHandlePerValue));
    switch (walk_plain_byte_arrays(page, count, [&](uint64_t at, uint64_t length) {
        if (length > kMaxValueLength) return false;
        out.push_back(pack_value_handle(base + at, length));
        return true;
    })) {
        case PlainBytesEnd::Done:
            return {};
        case PlainBytesEnd::LengthPastPage:
            return std::unexpected(make_parquet_read_error("a parquet page ends inside a value length", path));
        case PlainBytesEnd::ValuePastPage:
            return std::unexpected(make_parquet_read_error("a parquet value runs past its page", path));
        case PlainBytesEnd::Stopped:
            break;
    }
    return std::unexpected(make_parquet_read_error("a parquet value is larger than eight megabytes", path));
}

Result<ParquetColumnValues> read_parquet_column_values(std::string_view file, uint64_t column, std::string_view path) {
    auto footer = TRY(read_parquet_footer(file, path));
    if (column >= footer.names.size())
        return std::unexpected(make_parquet_read_error("no such column in the parquet file", path));
    ChunkReadBuffers buffers;
    ColumnReader reader(file, path, footer, column, buffers);
    return reader.read();
}

Status read_parquet_column_chunk(std::string_view file, const ParquetFooter& footer, uint64_t column, uint64_t group,
                                 std::string_view path, ChunkReadBuffers& buffers, const ExpandedWindow* window) {
    if (column >= footer.names.size())
        return std::unexpected(make_parquet_read_error("no such column in the parquet file", path));
    ColumnReader reader(file, path, footer, column, buffers, window);
    return reader.read_group(group, buffers);
}

}  // namespace quorvex
