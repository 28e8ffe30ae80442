#include "output/payload.h"

#include <algorithm>

#include "base/prefetch.h"
#include "output/outcome_json.h"
#include "output/read_notes_text.h"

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

void write_text(JsonSink& out, const std::optional<std::string>& text) { out.optional_string(text ? &*text : nullptr); }

// A's and B's texts, as `,"a","b"]` after what opened the pair.
void write_pair_end(JsonSink& out, const std::optional<std::string>& a, const std::optional<std::string>& b) {
    write_text(out, a);
    out.raw(',');
    write_text(out, b);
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
        default: {  // a changed row's changes (its whole-row cell travels apart: write_whole_row)
            out.raw('[');
            bool first = true;
            for (const ChangedCell& ch : cell.as_changes()) {
                out.raw(first ? std::string_view("[") : std::string_view(",["));
                first = false;
                out.u64(ch.column);
                out.raw(',');
                write_pair_end(out, ch.a, ch.b);
            }
            out.raw(']');
            break;
        }
    }
}

// A table's columns; the changed, added and removed tables also name their
// not-compared cells ("extra"), and the changed table its whole-row cell's
// columns ("row_cols": the compared names, then the not-compared ones).
bool write_row_table(JsonSink& out, std::string_view name, const RowTable& table,
                     const std::vector<std::string>* row_cols = nullptr, bool with_extra = false) {
    out.key(name);
    out.raw('{');
    write_string_list(out, "cols", table.columns, true);
    if (with_extra) write_string_list(out, "extra", table.extra);
    if (row_cols) write_string_list(out, "row_cols", *row_cols);
    out.raw(",\"rows\":[");
    const size_t n = table.rows.size();
    for (size_t r = 0; r < n; ++r) {
        // Rows live in separate allocations: ask for the cells a few rows ahead.
        if (r + 8 < n) prefetch_for_read(table.rows[r + 8].data());
        if (r + 4 < n) {
            for (const ReportCell& cell : table.rows[r + 4])
                if (cell.is_text() && cell.as_text()) prefetch_for_read(cell.as_text()->data());
        }
        if (r > 0) out.raw(',');
        out.raw('[');
        const ReportRow& row = table.rows[r];
        bool first = true;
        for (const ReportCell& cell : row) {
            if (cell.is_whole_row()) continue;  // travels in the whole rows, apart
            if (!first) out.raw(',');
            first = false;
            write_cell(out, cell);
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

Status write_report_payload(LabelledBufferWriter& writer, const CompareOutcome& outcome) {
    JsonSink out(writer);
    out.raw("{\"meta\":");
    write_json_value(out, build_meta_json(outcome));
    out.raw(",\"counts\":");
    write_json_value(out, build_counts_json(outcome.counts));
    out.raw(",\"columns\":");
    write_json_value(out, build_columns_json(outcome.columns));
    // What reading the inputs met, worded as on standard error, for the header.
    std::vector<std::string> notes = describe_read_notes("A", outcome.notes_a);
    for (auto& line : describe_read_notes("B", outcome.notes_b)) notes.push_back(std::move(line));
    out.raw(",\"read_notes\":");
    write_json_value(out, JsonValue::string_list(notes));
    // The added table's columns are the key, then the compared names.
    const std::vector<std::string>& header = outcome.added.columns;
    std::vector<std::string> row_cols(header.begin() + std::min(outcome.changed.columns.size(), header.size()),
                                      header.end());
    row_cols.insert(row_cols.end(), outcome.changed.extra.begin(), outcome.changed.extra.end());
    bool ok = out.ok() && write_row_table(out, "changed", outcome.changed, &row_cols, true) &&
              write_row_table(out, "added", outcome.added, nullptr, true) &&
              write_row_table(out, "removed", outcome.removed, nullptr, true) &&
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

namespace {

// A changed row's whole row over the changed table's row_cols: a cell both files
// hold alike as its text, one whose texts differ as [a, b], except that a compared
// column the row's changes already hold is written as 1 (the page takes its pair
// from the changes), so that no pair travels twice.
void write_whole_row(JsonSink& out, const std::vector<RowCell>& cells, const ReportCell* changes) {
    out.raw('[');
    for (size_t j = 0; j < cells.size(); ++j) {
        if (j > 0) out.raw(',');
        const RowCell& c = cells[j];
        if (!c.differs) {
            write_text(out, c.a);
            continue;
        }
        const bool in_changes =
            changes != nullptr && std::any_of(changes->as_changes().begin(), changes->as_changes().end(),
                                              [&](const ChangedCell& ch) { return ch.column == j; });
        if (in_changes) {
            out.raw('1');
            continue;
        }
        out.raw('[');
        write_pair_end(out, c.a, c.b);
    }
    out.raw(']');
}

}  // namespace

Status write_report_whole_rows(LabelledBufferWriter& writer, const CompareOutcome& outcome) {
    JsonSink out(writer);
    const std::vector<ReportRow>& rows = outcome.changed.rows;
    for (size_t r = 0; r < rows.size(); ++r) {
        if (r + 8 < rows.size()) prefetch_for_read(rows[r + 8].data());
        if (r > 0) out.raw('\n');
        const ReportRow& row = rows[r];
        auto whole = std::find_if(row.begin(), row.end(), [](const ReportCell& c) { return c.is_whole_row(); });
        auto changes = std::find_if(row.begin(), row.end(), [](const ReportCell& c) { return c.is_changes(); });
        if (whole == row.end())
            out.raw("null");
        else
            write_whole_row(out, whole->as_whole_row(), changes == row.end() ? nullptr : &*changes);
        if (!out.ok()) break;
    }
    if (!out.finish()) return std::unexpected(writer.take_error());
    return {};
}

Result<std::string> build_report_whole_rows(const CompareOutcome& outcome) {
    std::string whole_rows;
    LabelledBufferWriter writer(whole_rows, std::string(kLabelReportWholeRows));
    TRY(write_report_whole_rows(writer, outcome));
    return whole_rows;
}

}  // namespace quorvex
