#include "output/summary.h"

#include "output/payload.h"

namespace quorvex {

namespace {

void insert_file_info_value(JsonValue& meta, std::string name, const FileInfo& info) {
    JsonValue file = JsonValue::object();
    file.set("name", info.name);
    file.set("path", info.path);
    file.set("size", info.size);
    meta.set(std::move(name), std::move(file));
}

JsonValue build_options_value(const CompareSettings& s) {
    JsonValue options = JsonValue::object();
    options.set("delimiter", s.delimiter ? JsonValue(delimiter_text(*s.delimiter)) : JsonValue());
    options.set("empty_is_null", s.empty_is_null);
    options.set("encoding", s.encoding);
    options.set("engine", s.engine);
    options.set("export_dir", s.export_dir ? JsonValue(*s.export_dir) : JsonValue());
    options.set("ignore_case", s.ignore_case);
    options.set("max_rows", s.max_rows);
    options.set("threads", s.threads ? JsonValue(*s.threads) : JsonValue());
    options.set("tolerance", s.tolerance);
    options.set("trim", s.trim);
    return options;
}

}  // namespace

JsonValue build_summary_json(const CompareOutcome& outcome) {
    const ContractBlock& c = outcome.contract;
    JsonValue meta = JsonValue::object();
    insert_file_info_value(meta, "a", outcome.file_a);
    meta.set("a_cols", c.a_cols);
    insert_file_info_value(meta, "b", outcome.file_b);
    meta.set("b_cols", c.b_cols);
    meta.set("compared", JsonValue::string_list(c.compared));
    meta.set("engine", outcome.engine);
    meta.set("generated", outcome.generated);
    meta.set("key", JsonValue::string_list(c.key));
    meta.set("only_in_a", JsonValue::string_list(c.only_in_a));
    meta.set("only_in_b", JsonValue::string_list(c.only_in_b));
    meta.set("options", build_options_value(outcome.options));
    meta.set("seconds", outcome.seconds);

    const DiffCounts& n = outcome.counts;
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

    JsonValue columns = JsonValue::array();
    for (const ColumnStats& stats : outcome.columns) {
        JsonValue col = JsonValue::object();
        col.set("name", stats.name);
        col.set("changed", stats.changed);
        col.set("blanked", stats.blanked);
        col.set("filled", stats.filled);
        columns.push(std::move(col));
    }

    JsonValue doc = JsonValue::object();
    doc.set("columns", std::move(columns));
    doc.set("counts", std::move(counts));
    doc.set("meta", std::move(meta));
    return doc;
}

std::string render_summary_json(const CompareOutcome& outcome) {
    return format_json_pretty(build_summary_json(outcome));
}

}  // namespace quorvex
