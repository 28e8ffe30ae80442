// The narrow Parquet reader's footer: just what the Parquet column engine needs
// to read flat columns (column names, which are optional, how the full reader
// renders each one, and where each column chunk lies), read with the program's
// Thrift compact reader.
//
// Every message of the narrow reader ends with ": " and the file's path. Its
// errors carry the fall-back flag when the file may still be read by the full
// reader (a limit of this reader, not a broken file), so that the comparison can
// move to the turbo engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "input/parquet/decompress.h"
#include "input/parquet/file_metadata.h"

namespace quorvex {

struct ThriftCursor;

// One column chunk's ColumnMetaData, as stored (0 when absent; the physical type
// is a PhysicalType code).
struct FooterChunkMeta : ColumnMetaFields {
    std::optional<PageCodec> codec = PageCodec::None;  // none: a codec this program does not decode
    bool in_other_file = false;                        // the chunk names a file_path: its bytes are elsewhere
};

struct ParquetFooter {
    std::vector<std::string> names;  // every leaf column in schema order by its dotted path, invalid UTF-8 repaired
    std::vector<bool> optional;      // repetition OPTIONAL
    std::vector<bool> repeated;      // repetition REPEATED: more than one value per row
    std::vector<bool> nested;        // inside a list, map or struct (schema_leaves.h): never compared
    // The full reader renders the column as text (file_metadata.h rendering_of):
    // its bytes are the text it shows.
    std::vector<bool> text;
    // The full reader's view of each column, by which a column outside the narrow
    // subset is decoded and rendered; none for a physical type that does not exist.
    std::vector<std::optional<ParquetColumnInfo>> columns;
    std::vector<std::vector<FooterChunkMeta>> row_groups;  // per row group, its chunks in file order
    int64_t num_rows = 0;                                  // as stored
};

// Reads the footer of a whole file. `path` names the file in messages.
Result<ParquetFooter> read_parquet_footer(std::string_view file, std::string_view path);

// The dotted paths of the nested columns (schema_leaves.h) of the Parquet file at
// `path`, from its footer.
Result<std::vector<std::string>> read_nested_column_names(const std::string& path);

// A failed read of the Thrift reader in the narrow reader's words (the metadata
// messages, page headers included); an error of the caller's own passes unchanged.
RunError word_narrow_thrift_error(const ThriftCursor& c, RunError error, std::string_view path);

// The narrow reader's errors: "{what}: {path}". Unsupported ones set the fall-back flag.
RunError make_parquet_unsupported_error(std::string_view what, std::string_view path);
RunError make_parquet_read_error(std::string_view what, std::string_view path);
RunError make_data_page_v2_error(std::string_view path);
RunError make_empty_schema_error(std::string_view path);

}  // namespace quorvex
