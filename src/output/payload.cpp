#include "output/payload.h"

#include "base/unicode.h"

namespace quorvex {

namespace {

void write_string_list(JsonSink& out, std::string_view name, const std::vector<std::string>& items,
                       bool first = false) {
    out.key(name, first);
    out.raw('[');
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.raw(',');
        out.string(items[i]);
    }
    out.raw(']');
}

void write_u64_member(JsonSink& out, std::string_view name, uint64_t value, bool first = false) {
    out.key(name, first);
    out.u64(value);
}

void write_file_info(JsonSink& out, std::string_view name, const FileInfo& info) {
    out.key(name);
    out.raw("{\"name\":");
    out.string(info.name);
    out.raw(",\"path\":");
    out.string(info.path);
    out.raw(",\"size\":");
    out.u64(info.size);
    out.raw('}');
}

void write_options_object(JsonSink& out, const CompareOutcome& outcome) {
    const CompareSettings& s = outcome.options;
    out.raw(",\"options\":{");
    out.key("trim", true);
    out.boolean(s.trim);
    out.key("ignore_case");
    out.boolean(s.ignore_case);
    out.key("empty_is_null");
    out.boolean(s.empty_is_null);
    out.key("tolerance");
    out.f64(s.tolerance);
    write_u64_member(out, "max_rows", s.max_rows);
    out.key("delimiter");
    if (s.delimiter)
        out.string(delimiter_text(*s.delimiter));
    else
        out.null();
    out.key("encoding");
    out.string(s.encoding);
    out.key("engine");
    out.string(s.engine);
    out.key("threads");
    if (s.threads)
        out.u64(*s.threads);
    else
        out.null();
    out.key("export_dir");
    if (s.export_dir)
        out.string(*s.export_dir);
    else
        out.null();
    out.raw('}');
}

void write_meta(JsonSink& out, const CompareOutcome& outcome) {
    const ContractBlock& c = outcome.contract;
    out.raw("\"meta\":{");
    write_string_list(out, "key", c.key, true);
    write_string_list(out, "compared", c.compared);
    write_string_list(out, "only_in_a", c.only_in_a);
    write_string_list(out, "only_in_b", c.only_in_b);
    write_u64_member(out, "a_cols", c.a_cols);
    write_u64_member(out, "b_cols", c.b_cols);
    write_file_info(out, "a", outcome.file_a);
    write_file_info(out, "b", outcome.file_b);
    out.key("engine");
    out.string(outcome.engine);
    out.key("seconds");
    out.f64(outcome.seconds);
    out.key("generated");
    out.string(outcome.generated);
    write_options_object(out, outcome);
    out.raw('}');
}

void write_counts(JsonSink& out, const DiffCounts& c) {
    out.raw(",\"counts\":{");
    write_u64_member(out, "a_rows", c.a_rows, true);
    write_u64_member(out, "b_rows", c.b_rows);
    write_u64_member(out, "a_keys", c.a_keys);
    write_u64_member(out, "b_keys", c.b_keys);
    write_u64_member(out, "matched", c.matched);
    write_u64_member(out, "unchanged", c.unchanged);
    write_u64_member(out, "changed", c.changed);
    write_u64_member(out, "added", c.added);
    write_u64_member(out, "removed", c.removed);
    write_u64_member(out, "a_dup_keys", c.a_dup_keys);
    write_u64_member(out, "a_dup_rows", c.a_dup_rows);
    write_u64_member(out, "b_dup_keys", c.b_dup_keys);
    write_u64_member(out, "b_dup_rows", c.b_dup_rows);
    out.raw('}');
}

void write_columns(JsonSink& out, const std::vector<ColumnStats>& columns) {
    out.raw(",\"columns\":[");
    for (size_t i = 0; i < columns.size(); ++i) {
        const ColumnStats& c = columns[i];
        if (i > 0) out.raw(',');
        out.raw("{\"name\":");
        out.string(c.name);
        write_u64_member(out, "changed", c.changed);
        write_u64_member(out, "blanked", c.blanked);
        write_u64_member(out, "filled", c.filled);
        out.raw('}');
    }
    out.raw(']');
}

void write_cell(JsonSink& out, const ReportCell& cell) {
    switch (cell.value.index()) {
        case 0: {
            const auto& t = cell.as_text();
            out.optional_string(t ? &*t : nullptr);
            break;
        }
        case 1:
            out.i64(cell.as_count());
            break;
        default: {
            out.raw('[');
            bool first = true;
            for (const ChangedCell& ch : cell.as_changes()) {
                out.raw(first ? std::string_view("[") : std::string_view(",["));
                first = false;
                out.u64(ch.column);
                out.raw(',');
                out.optional_string(ch.a ? &*ch.a : nullptr);
                out.raw(',');
                out.optional_string(ch.b ? &*ch.b : nullptr);
                out.raw(']');
            }
            out.raw(']');
            break;
        }
    }
}

bool write_row_table(JsonSink& out, std::string_view name, const RowTable& table) {
    out.key(name);
    out.raw('{');
    write_string_list(out, "cols", table.columns, true);
    out.raw(",\"rows\":[");
    const size_t n = table.rows.size();
    for (size_t r = 0; r < n; ++r) {
        // Rows live in separate allocations: ask for the cells a few rows ahead.
        if (r + 8 < n) __builtin_prefetch(table.rows[r + 8].data());
        if (r + 4 < n) {
            for (const ReportCell& cell : table.rows[r + 4])
                if (cell.is_text() && cell.as_text()) __builtin_prefetch(cell.as_text()->data());
        }
        if (r > 0) out.raw(',');
        out.raw('[');
        const ReportRow& row = table.rows[r];
        for (size_t i = 0; i < row.size(); ++i) {
            if (i > 0) out.raw(',');
            write_cell(out, row[i]);
        }
        out.raw(']');
        if (!out.ok()) return false;
    }
    out.raw("],\"truncated\":");
    out.boolean(table.truncated);
    out.raw('}');
    return out.ok();
}

}  // namespace

std::string delimiter_text(char32_t delimiter) {
    std::string out;
    append_utf8(out, delimiter);
    return out;
}

Status write_report_payload(LabelledBufferWriter& writer, const CompareOutcome& outcome) {
    JsonSink out(writer);
    out.raw('{');
    write_meta(out, outcome);
    write_counts(out, outcome.counts);
    write_columns(out, outcome.columns);
    bool ok = out.ok() && write_row_table(out, "changed", outcome.changed) &&
              write_row_table(out, "added", outcome.added) && write_row_table(out, "removed", outcome.removed) &&
              write_row_table(out, "dup_a", outcome.dup_a) && write_row_table(out, "dup_b", outcome.dup_b);
    out.raw('}');
    if (!out.finish() || !ok) return std::unexpected(writer.take_error());
    return {};
}

Result<std::string> build_report_payload(const CompareOutcome& outcome) {
    std::string payload;
    LabelledBufferWriter writer(payload, std::string(kLabelReportPayload));
    TRY(write_report_payload(writer, outcome));
    return payload;
}

}  // namespace quorvex
