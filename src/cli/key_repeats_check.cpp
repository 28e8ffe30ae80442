#include "cli/key_repeats_check.h"

#include "output/key_repeats_note.h"

namespace quorvex {

namespace {

std::string side_note(std::string_view side, const std::string& path, const EngineSettings& settings,
                      const RowTable& section, uint64_t keys, uint64_t rows, uint64_t file_rows) {
    if (!key_repeats_call_for_note(file_rows, rows)) return {};
    auto checked = check_key_repeats(path, settings, section, keys, rows, file_rows);
    const KeyRepeats repeats = checked ? std::move(*checked) : KeyRepeats{keys, rows, file_rows, {}, 0, false};
    return format_key_repeats_note(side, settings.key, repeats);
}

}  // namespace

std::string describe_key_repeats(const std::string& path_a, const std::string& path_b,
                                 const EngineSettings& settings, const EngineResult& result) {
    const DiffCounts& c = result.counts;
    return side_note("A", path_a, settings, result.dup_a, c.a_dup_keys, c.a_dup_rows, c.a_rows) +
           side_note("B", path_b, settings, result.dup_b, c.b_dup_keys, c.b_dup_rows, c.b_rows);
}

}  // namespace quorvex
