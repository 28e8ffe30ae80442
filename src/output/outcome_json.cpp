#include "output/outcome_json.h"

#include "base/unicode.h"

namespace quorvex {

namespace {

// A count and the line of its first row, only when there are such rows.
void set_note_count(JsonValue& file, const char* count_key, const char* line_key, const NoteCount& c) {
    if (c.rows == 0) return;
    file.set(count_key, c.rows);
    file.set(line_key, c.first);
}

// How the key repeats on a side whose note was told: the repeated keys, their
// rows, the column that with the key identifies every row (null: none found),
// and the repeated keys looked at when the duplicate section was cut.
void set_key_repeats(JsonValue& file, const std::optional<KeyRepeats>& repeats) {
    if (!repeats) return;
    JsonValue value = JsonValue::object();
    value.set("keys", repeats->keys);
    value.set("rows", repeats->rows);
    value.set("further_column", repeats->further_column ? JsonValue(*repeats->further_column) : JsonValue());
    if (repeats->checked_keys > 0) value.set("checked_keys", repeats->checked_keys);
    file.set("key_repeats", std::move(value));
}

JsonValue file_info_json(const FileInfo& info, const InputReadNotes& notes, const std::optional<KeyRepeats>& repeats) {
    JsonValue file = JsonValue::object();
    file.set("name", info.name);
    file.set("path", info.path);
    file.set("size", info.size);
    set_note_count(file, "short_rows", "first_short_row_line", notes.short_rows);
    set_note_count(file, "long_rows", "first_long_row_line", notes.long_rows);
    set_note_count(file, "non_object_lines", "first_non_object_line", notes.non_object_lines);
    set_note_count(file, "invalid_utf8_rows", "first_invalid_utf8_row_line", notes.invalid_utf8_rows);
    set_key_repeats(file, repeats);
    return file;
}

// The one forced delimiter character as UTF-8 text.
std::string delimiter_text(char32_t delimiter) {
    std::string out;
    append_utf8(out, delimiter);
    return out;
}

template <class T>
JsonValue optional_json(const std::optional<T>& value) {
    return value ? JsonValue(*value) : JsonValue();
}

// Tolerances given by column name, as an object in the order given.
JsonValue column_tolerances_json(const std::vector<ColumnTolerance>& tolerances) {
    JsonValue object = JsonValue::object();
    for (const ColumnTolerance& t : tolerances) object.set(t.column, t.value);
    return object;
}

JsonValue options_json(const ReportOptions& s) {
    JsonValue options = JsonValue::object();
    options.set("trim", s.trim);
    options.set("ignore_case", s.ignore_case);
    options.set("empty_is_null", s.empty_is_null);
    options.set("tolerance", s.tolerance);
    options.set("numeric", s.numeric);
    options.set("rel_tolerance", s.rel_tolerance);
    options.set("column_tolerances", column_tolerances_json(s.column_tolerances));
    options.set("column_rel_tolerances", column_tolerances_json(s.column_rel_tolerances));
    options.set("max_rows", s.max_rows);
    options.set("delimiter", s.delimiter ? JsonValue(delimiter_text(*s.delimiter)) : JsonValue());
    options.set("encoding", s.encoding);
    options.set("engine", s.engine);
    options.set("threads", optional_json(s.threads));
    options.set("export_dir", optional_json(s.export_dir));
    // Only runs made from a profile name it.
    if (s.profile) options.set("profile", *s.profile);
    return options;
}

// The columns not compared, in the order rows show them, each with why.
JsonValue not_compared_json(const std::vector<NotComparedColumn>& columns) {
    JsonValue list = JsonValue::array();
    for (const NotComparedColumn& column : columns) {
        JsonValue item = JsonValue::object();
        item.set("name", column.name);
        item.set("why", std::string(column.why()));
        list.push(std::move(item));
    }
    return list;
}

}  // namespace

JsonValue build_meta_json(const CompareOutcome& outcome) {
    const ContractBlock& c = outcome.contract;
    JsonValue meta = JsonValue::object();
    meta.set("key", JsonValue::string_list(c.key));
    meta.set("compared", JsonValue::string_list(c.compared));
    meta.set("only_in_a", JsonValue::string_list(c.only_in_a));
    meta.set("only_in_b", JsonValue::string_list(c.only_in_b));
    meta.set("not_compared", not_compared_json(outcome.not_compared));
    // Only a file too wide to show its not-compared columns has this.
    if (outcome.not_compared_left_out > 0) meta.set("not_compared_left_out", outcome.not_compared_left_out);
    meta.set("a_cols", c.a_cols);
    meta.set("b_cols", c.b_cols);
    meta.set("a", file_info_json(outcome.file_a, outcome.notes_a, outcome.key_repeats_a));
    meta.set("b", file_info_json(outcome.file_b, outcome.notes_b, outcome.key_repeats_b));
    meta.set("engine", outcome.engine);
    meta.set("seconds", outcome.seconds);
    meta.set("generated", outcome.generated);
    meta.set("options", options_json(outcome.options));
    return meta;
}

JsonValue build_counts_json(const DiffCounts& n) {
    JsonValue counts = JsonValue::object();
    counts.set("a_rows", n.a_rows);
    counts.set("b_rows", n.b_rows);
    counts.set("a_keys", n.a_keys);
    counts.set("b_keys", n.b_keys);
    counts.set("matched", n.matched);
    counts.set("unchanged", n.unchanged);
    counts.set("changed", n.changed);
    counts.set("added", n.added);
    counts.set("removed", n.removed);
    counts.set("a_dup_keys", n.a_dup_keys);
    counts.set("a_dup_rows", n.a_dup_rows);
    counts.set("b_dup_keys", n.b_dup_keys);
    counts.set("b_dup_rows", n.b_dup_rows);
    return counts;
}

JsonValue build_columns_json(const std::vector<ColumnStats>& columns) {
    JsonValue list = JsonValue::array();
    for (const ColumnStats& stats : columns) {
        JsonValue column = JsonValue::object();
        column.set("name", stats.name);
        column.set("changed", stats.changed);
        column.set("blanked", stats.blanked);
        column.set("filled", stats.filled);
        // Numbers compared by value: the largest difference among the column's changed numbers.
        if (stats.numbers.largest_difference) column.set("largest_difference", *stats.numbers.largest_difference);
        list.push(std::move(column));
    }
    return list;
}

}  // namespace quorvex
