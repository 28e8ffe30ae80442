/*
 * Reports, after a comparison, how the key repeats on each input. check_sides_key_repeats decides
 * for each side, from its counts, whether a note is called for and only then reads that input
 * again. gather_sides_key_repeats collects what a shard can find for a later merge, for every side
 * that has any repeated key. describe_sides_key_repeats turns the result into standard-error
 * notes. Side B is always searched with the key renamed to B's header names through the column
 * map.
 */
#include "cli/key_repeats_check.h"

#include "diff/column_plan.h"
#include "output/key_repeats_note.h"

namespace quorvex {

namespace {

std::optional<KeyRepeats> check_side(const std::string& path, const EngineSettings& settings, const RowTable& section,
                                     uint64_t keys, uint64_t rows, uint64_t file_rows) {
    // No note is called for: the input is not read again.
    if (!key_repeats_call_for_note(file_rows, rows)) return std::nullopt;
    auto checked = check_key_repeats(path, settings, section, keys, rows, file_rows);
    // A failed search still yields a note from the counts, with no further column (nullopt, 0,
    // false).
    if (!checked) return KeyRepeats{keys, rows, file_rows, std::nullopt, 0, false};
    return std::move(*checked);
}

// The settings with the key named as B's header names it (--map).
EngineSettings with_b_key_names(EngineSettings settings) {
    // Settings arrive by value, so renaming the key here leaves the caller's settings untouched.
    name_as_b(settings.key, settings.column_map);
    return settings;
}

}  // namespace

SidesKeyRepeats check_sides_key_repeats(const std::string& path_a, const std::string& path_b,
                                        const EngineSettings& settings, const EngineResult& result) {
    const DiffCounts& c = result.counts;
    return SidesKeyRepeats{
        check_side(path_a, settings, result.dup_a, c.a_dup_keys, c.a_dup_rows, c.a_rows),
        check_side(path_b, with_b_key_names(settings), result.dup_b, c.b_dup_keys, c.b_dup_rows, c.b_rows)};
}

namespace {

std::optional<KeyRepeatsEvidence> gather_side(const std::string& path, const EngineSettings& settings,
                                              const RowTable& section, uint64_t keys) {
    // A shard with no repeated key on this side carries no evidence at all.
    if (keys == 0) return std::nullopt;
    auto gathered = gather_key_repeats_evidence(path, settings, section);
    // Failure yields default-built evidence, which the merge treats as not searched.
    if (!gathered) return KeyRepeatsEvidence{};
    return std::move(*gathered);
}

}  // namespace

SidesKeyRepeatsEvidence gather_sides_key_repeats(const std::string& path_a, const std::string& path_b,
                                                 const EngineSettings& settings, const EngineResult& result) {
    const DiffCounts& c = result.counts;
    // A run for a summary lists no keys (a shard's sections may hold some): every row is looked at.
    const RowTable none;
    // Without kept rows the section is empty, so the search covers every row.
    const RowTable& dup_a = settings.keep_rows ? result.dup_a : none;
    const RowTable& dup_b = settings.keep_rows ? result.dup_b : none;
    return SidesKeyRepeatsEvidence{gather_side(path_a, settings, dup_a, c.a_dup_keys),
                                   gather_side(path_b, with_b_key_names(settings), dup_b, c.b_dup_keys)};
}

std::string describe_sides_key_repeats(const EngineSettings& settings, const SidesKeyRepeats& repeats) {
    // The key as every output shows it: a mapped column as "a (b)".
    std::vector<std::string> key = settings.key;
    show_mapped_names(key, settings.column_map);
    std::string notes;
    if (repeats.a) notes += format_key_repeats_note("A", key, *repeats.a);
    if (repeats.b) notes += format_key_repeats_note("B", key, *repeats.b);
    return notes;
}

}  // namespace quorvex
