#include "output/export_csv.h"

#include <algorithm>
#include <cerrno>
#include <span>

#include "base/files.h"

namespace quorvex {

namespace {

// An export file's records, written through an 8 KiB buffer to `write` (0 or the
// errno of a failed write, as the functions here return).
class CsvRecordWriter {
public:
    explicit CsvRecordWriter(const OutputSet::Write& write) : write_(write) { buffer_.reserve(kBufferBytes); }
    // Writes one record of `width` fields; cells beyond the width are not written.
    template <class CellAt>
    int record(size_t width, CellAt cell_at) {
        size_t start = buffer_.size();
        for (size_t i = 0; i < width; ++i) {
            if (i) buffer_ += ',';
            if (std::optional<std::string_view> cell = cell_at(i)) append_csv_field(buffer_, *cell);
        }
        // A record of one empty field must not read back as a blank line.
        if (buffer_.size() == start) buffer_ += "\"\"";
        buffer_ += '\n';
        if (buffer_.size() >= kBufferBytes) return flush();
        return 0;
    }
    int flush() {
        int err = write_(buffer_);
        buffer_.clear();
        return err;
    }

private:
    static constexpr size_t kBufferBytes = 8192;
    const OutputSet::Write& write_;
    std::string buffer_;
};

// The header, then one record per row `next_row` gives (each through `cell_of`);
// a source that failed leaves the file unfinished (EIO).
template <class Source, class NextRow, class CellOf>
int write_records(const OutputSet::Write& write, const std::vector<std::string>& header, const Source& source,
                  NextRow next_row, CellOf cell_of) {
    CsvRecordWriter file(write);
    if (int err = file.record(header.size(), [&](size_t i) { return std::optional<std::string_view>(header[i]); }))
        return err;
    while (next_row())
        if (int err = file.record(header.size(), cell_of)) return err;
    if (source.failed()) return EIO;
    return file.flush();
}

RunError export_write_error(std::string_view path, int err) {
    return RunError("cannot write " + std::string(path) + ": " + describe_errno(err));
}

// The folder's own errors, from its check or from making it.
RunError export_dir_error(const std::string& dir, int err) {
    if (err == EEXIST) return RunError("--export-dir " + dir + " is a file, not a folder");
    return RunError("cannot create export-dir " + dir + ": " + describe_errno(err));
}

std::optional<std::string_view> text_cell(const std::optional<std::string>& cell) {
    if (!cell) return std::nullopt;
    return std::string_view(*cell);
}

// Text cells give their text (absent: an empty field); count and changes cells give empty fields.
std::optional<std::string_view> report_cell_text(const ReportRow& row, size_t i) {
    if (i >= row.size() || !row[i].is_text()) return std::nullopt;
    return text_cell(row[i].as_text());
}

// added.csv or removed.csv: the section's columns, then the side's not-compared
// columns; the rows from the source.
int write_section(const OutputSet::Write& write, const RowTable& section, SectionRowSource& rows) {
    std::vector<std::string> header = section.columns;
    header.insert(header.end(), section.extra.begin(), section.extra.end());
    const ReportRow* row = nullptr;
    return write_records(
        write, header, rows, [&] { return (row = rows.next()) != nullptr; },
        [&](size_t i) { return report_cell_text(*row, i); });
}

// The names of the compared columns in `changed`, joined by ';'.
void changed_column_names(std::string& names, std::span<const uint32_t> changed, size_t k,
                          const std::vector<std::string>& header) {
    names.clear();
    for (uint32_t column : changed) {
        if (k + column >= header.size()) continue;
        if (!names.empty()) names += ';';
        names += header[k + column];
    }
}

// One column of changed.csv: cell `at` of A's or B's text row.
struct ChangedField {
    bool side_a = true;
    size_t at = 0;
};

// changed.csv: the key, then "{} (A)" and "{} (B)" for each compared column, then
// for each not-compared column the same pair when both files have it, else the
// one file's column, then changed_columns; the rows from the source.
int write_changed(const OutputSet::Write& write, const EngineResult& result, ChangedRowSource& rows) {
    const std::vector<std::string>& key = result.changed.columns;
    const std::vector<std::string>& header = result.added.columns;  // the key, then the compared names
    std::vector<std::string> changed_header = key;
    std::vector<ChangedField> fields;
    for (size_t i = 0; i < key.size(); ++i) fields.push_back({true, i});
    size_t at_a = key.size(), at_b = key.size();
    for (const std::string& name : std::span(header).subspan(std::min(key.size(), header.size()))) {
        changed_header.push_back(name + " (A)");
        changed_header.push_back(name + " (B)");
        fields.push_back({true, at_a++});
        fields.push_back({false, at_b++});
    }
    for (const NotComparedColumn& column : result.not_compared) {
        if (column.in_a) {
            changed_header.push_back(column.name + " (A)");
            fields.push_back({true, at_a++});
        }
        if (column.in_b) {
            changed_header.push_back(column.name + " (B)");
            fields.push_back({false, at_b++});
        }
    }
    changed_header.push_back("changed_columns");
    const size_t k = key.size();
    const size_t last = changed_header.size() - 1;
    std::string names;
    ChangedExportRow row;
    return write_records(
        write, changed_header, rows, [&] { return rows.next(row); },
        [&](size_t i) -> std::optional<std::string_view> {
            if (i == last) {
                changed_column_names(names, row.columns, k, header);
                return std::string_view(names);
            }
            const TextRow& side = fields[i].side_a ? *row.a : *row.b;
            if (fields[i].at >= side.size()) return std::nullopt;
            return text_cell(side[fields[i].at]);
        });
}

// The rows of an added or removed section held in memory: the kept rows, then the rows past the cut.
class HeldSectionRows : public SectionRowSource {
public:
    HeldSectionRows(const std::vector<ReportRow>& kept, const std::vector<ReportRow>& more)
        : kept_(kept), more_(more) {}
    const ReportRow* next() override {
        if (at_ < kept_.size()) return &kept_[at_++];
        if (at_ - kept_.size() < more_.size()) return &more_[at_++ - kept_.size()];
        return nullptr;
    }

private:
    const std::vector<ReportRow>& kept_;
    const std::vector<ReportRow>& more_;
    size_t at_ = 0;
};

// The changed keys held in an engine's result.
class HeldChangedRows : public ChangedRowSource {
public:
    explicit HeldChangedRows(const ExportRows& rows) : rows_(rows) {}
    bool next(ChangedExportRow& row) override {
        if (at_ >= rows_.changed_a.size()) return false;
        row = ChangedExportRow{&rows_.changed_a[at_], &rows_.changed_b[at_], rows_.changed_columns.of(at_)};
        ++at_;
        return true;
    }

private:
    const ExportRows& rows_;
    size_t at_ = 0;
};

}  // namespace

void append_csv_field(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

std::vector<std::string> export_file_paths(const std::string& dir) {
    std::string base = dir.ends_with('/') ? dir : dir + "/";
    return {base + "added.csv", base + "removed.csv", base + "changed.csv"};
}

Status check_export_dir(const std::string& dir) {
    if (dir.empty()) return fail("--export-dir needs a folder name");
    if (int err = check_folder_path(dir); err != 0) return std::unexpected(export_dir_error(dir, err));
    const bool made_later = !is_directory(dir);
    for (const std::string& path : export_file_paths(dir)) {
        int err = made_later ? check_output_name(path) : check_output_path(path);
        if (err != 0) return std::unexpected(export_write_error(path, err));
    }
    return {};
}

Status add_export_files(OutputSet& outputs, const std::string& dir, const EngineResult& result) {
    check_invariant(result.exports.has_value(), "an export without its rows");
    if (int err = outputs.make_folder(dir); err != 0) return std::unexpected(export_dir_error(dir, err));
    const std::vector<std::string> paths = export_file_paths(dir);
    const ExportRows& exports = *result.exports;
    // Each write reads the rows from the start: a stream target is written by commit().
    auto section = [](const RowTable& table, const std::vector<ReportRow>& more) {
        return [&table, &more](const OutputSet::Write& write) {
            HeldSectionRows rows(table.rows, more);
            return write_section(write, table, rows);
        };
    };
    TRY(outputs.add(paths[0], section(result.added, exports.more_added), export_write_error));
    TRY(outputs.add(paths[1], section(result.removed, exports.more_removed), export_write_error));
    return outputs.add(
        paths[2],
        [&result](const OutputSet::Write& write) {
            HeldChangedRows rows(*result.exports);
            return write_changed(write, result, rows);
        },
        export_write_error);
}

Status add_export_files(OutputSet& outputs, const std::string& dir, const EngineResult& result,
                        const ExportRowSources& rows) {
    check_invariant(rows.added && rows.removed && rows.changed, "an export without its rows");
    if (int err = outputs.make_folder(dir); err != 0) return std::unexpected(export_dir_error(dir, err));
    const std::vector<std::string> paths = export_file_paths(dir);
    auto section = [](const RowTable& table, SectionRowSource* source) {
        return [&table, source](const OutputSet::Write& write) { return write_section(write, table, *source); };
    };
    TRY(outputs.add(paths[0], section(result.added, rows.added), export_write_error));
    TRY(outputs.add(paths[1], section(result.removed, rows.removed), export_write_error));
    return outputs.add(
        paths[2],
        [&result, source = rows.changed](const OutputSet::Write& write) {
            return write_changed(write, result, *source);
        },
        export_write_error);
}

Status write_export_files(const std::string& dir, const EngineResult& result) {
    OutputSet outputs;
    TRY(add_export_files(outputs, dir, result));
    return outputs.commit();
}

}  // namespace quorvex
