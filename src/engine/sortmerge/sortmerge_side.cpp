#include "engine/sortmerge/sortmerge_side.h"

#include <utility>

#include "input/csv_record.h"
#include "input/json_column_union.h"

namespace quorvex {

Result<SortmergeSide> open_sortmerge_side(const std::string& path, const EngineSettings& settings) {
    SortmergeSide side{path, path, std::nullopt};
    if (!is_ndjson_file(path)) return side;
    OpenedInput input = TRY(open_input(path, settings.delimiter));
    auto* text = std::get_if<TextInput>(&input);
    check_invariant(text != nullptr && text->slab.mode() == EscapeMode::Json, "an NDJSON file opened as another kind");
    // The engine runs on one thread; so does the walk over its columns.
    TRY(complete_json_header(*text, 1));
    // The rows are read again from the start, in order.
    text->slab.release_read_pages(0, text->slab.size());
    side.ndjson = std::move(*text);
    return side;
}

Result<std::vector<std::string>> sortmerge_side_header(const SortmergeSide& side, const EngineSettings& settings) {
    if (side.ndjson) return side.ndjson->header;
    return read_csv_header(side.path, settings.delimiter);
}

}  // namespace quorvex
