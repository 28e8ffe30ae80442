#include "output/export_csv.h"

#include <algorithm>
#include <cerrno>
#include <ranges>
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

// The header, then one record per row of every list in turn.
template <class Rows, class CellOf>
int write_records(const OutputSet::Write& write, const std::vector<std::string>& header,
                  std::initializer_list<const Rows*> lists, CellOf cell_of) {
    CsvRecordWriter file(write);
    if (int err = file.record(header.size(), [&](size_t i) { return std::optional<std::string_view>(header[i]); }))
        return err;
    for (const Rows* rows : lists)
        for (const auto& row : *rows)
            if (int err = file.record(header.size(), [&](size_t i) { return cell_of(row, i); })) return err;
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

// added.csv or removed.csv: the section's rows, then the rows past max_rows; the
// side's not-compared columns follow the compared ones.
OutputSet::Writer section_writer(const RowTable& section, const std::vector<ReportRow>& more) {
    return [&section, &more](const OutputSet::Write& write) {
        std::vector<std::string> header = section.columns;
        header.insert(header.end(), section.extra.begin(), section.extra.end());
        return write_records<std::vector<ReportRow>>(write, header, {&section.rows, &more}, report_cell_text);
    };
}

// The names of the compared columns that changed in row r, joined by ';'.
std::string changed_column_names(const EngineResult& result, size_t r, size_t k,
                                 const std::vector<std::string>& header) {
    std::string names;
    for (uint32_t column : result.exports->changed_columns.of(r)) {
        if (k + column >= header.size()) continue;
        if (!names.empty()) names += ';';
        names += header[k + column];
    }
    return names;
}

// One column of changed.csv: cell `at` of A's or B's text row.
struct ChangedField {
    bool side_a = true;
    size_t at = 0;
};

// changed.csv: the key, then "{} (A)" and "{} (B)" for each compared column, then
// for each not-compared column the same pair when both files have it, else the
// one file's column, then changed_columns.
OutputSet::Writer changed_writer(const EngineResult& result) {
    return [&result](const OutputSet::Write& write) {
        const ExportRows& exports = *result.exports;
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
        const auto rows = std::views::iota(size_t{0}, exports.changed_a.size());
        return write_records<decltype(rows)>(
            write, changed_header, {&rows}, [&](size_t r, size_t i) -> std::optional<std::string_view> {
                if (i == last) {
                    names = changed_column_names(result, r, k, header);
                    return std::string_view(names);
                }
                const TextRow& side = fields[i].side_a ? exports.changed_a[r] : exports.changed_b[r];
                if (fields[i].at >= side.size()) return std::nullopt;
                return text_cell(side[fields[i].at]);
            });
    };
}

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
    const ExportRows& exports = *result.exports;
    if (int err = outputs.make_folder(dir); err != 0) return std::unexpected(export_dir_error(dir, err));
    const std::vector<std::string> paths = export_file_paths(dir);
    TRY(outputs.add(paths[0], section_writer(result.added, exports.more_added), export_write_error));
    TRY(outputs.add(paths[1], section_writer(result.removed, exports.more_removed), export_write_error));
    return outputs.add(paths[2], changed_writer(result), export_write_error);
}

Status write_export_files(const std::string& dir, const EngineResult& result) {
    OutputSet outputs;
    TRY(add_export_files(outputs, dir, result));
    return outputs.commit();
}

}  // namespace quorvex
