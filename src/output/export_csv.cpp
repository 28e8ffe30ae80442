#include "output/export_csv.h"

#include <cerrno>
#include <ranges>

#include "base/files.h"

namespace quorvex {

namespace {

// An export file written through an 8 KiB buffer. It replaces its path only when
// it is complete (files.h); until then it lives under a temporary name that a
// failure or an interrupt removes.
class CsvFileWriter {
public:
    Status open(const std::string& path) {
        if (int err = file_.open(path); err != 0) return fail("cannot write " + path + ": " + describe_errno(err));
        path_ = path;
        buffer_.reserve(kBufferBytes);
        return {};
    }
    // Writes one record of `width` fields; cells beyond the width are not written.
    template <class CellAt>
    Status record(size_t width, CellAt cell_at) {
        size_t start = buffer_.size();
        for (size_t i = 0; i < width; ++i) {
            if (i) buffer_ += ',';
            if (std::optional<std::string_view> cell = cell_at(i)) append_csv_field(buffer_, *cell);
        }
        // A record of one empty field must not read back as a blank line.
        if (buffer_.size() == start) buffer_ += "\"\"";
        buffer_ += '\n';
        if (buffer_.size() >= kBufferBytes) return flush();
        return {};
    }
    Status finish() {
        TRY(flush());
        bool at_rename = false;
        if (int err = file_.commit(&at_rename); err != 0) {
            if (at_rename) return fail("cannot write " + path_ + ": " + describe_errno(err));
            return std::unexpected(format_io_error(err));
        }
        return {};
    }

private:
    static constexpr size_t kBufferBytes = 8192;
    Status flush() {
        if (int err = file_.write(buffer_); err != 0) return std::unexpected(format_io_error(err));
        buffer_.clear();
        return {};
    }
    ReplacingFile file_;
    std::string path_;
    std::string buffer_;
};

// The header, then one record per row of every list in turn.
template <class Rows, class CellOf>
Status write_records(const std::string& path, const std::vector<std::string>& header,
                     std::initializer_list<const Rows*> lists, CellOf cell_of) {
    CsvFileWriter file;
    TRY(file.open(path));
    TRY(file.record(header.size(), [&](size_t i) { return std::optional<std::string_view>(header[i]); }));
    for (const Rows* rows : lists)
        for (const auto& row : *rows) TRY(file.record(header.size(), [&](size_t i) { return cell_of(row, i); }));
    return file.finish();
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

Status write_section_rows(const std::string& path, const RowTable& section, const std::vector<ReportRow>& more) {
    return write_records<std::vector<ReportRow>>(path, section.columns, {&section.rows, &more}, report_cell_text);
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

Status write_export_files(const std::string& dir, const EngineResult& result) {
    check_invariant(result.exports.has_value(), "an export without its rows");
    const ExportRows& exports = *result.exports;
    if (int err = make_directories(dir); err != 0)
        return fail("cannot create export-dir " + dir + ": " + describe_errno(err));
    std::string base = dir.ends_with('/') ? dir : dir + "/";
    TRY(write_section_rows(base + "added.csv", result.added, exports.more_added));
    TRY(write_section_rows(base + "removed.csv", result.removed, exports.more_removed));

    // changed.csv: the key, then "{} (A)" and "{} (B)" for each compared column.
    const std::vector<std::string>& key = result.changed.columns;
    const std::vector<std::string>& header = result.added.columns;
    std::vector<std::string> changed_header = key;
    for (size_t i = key.size(); i < header.size(); ++i) {
        changed_header.push_back(header[i] + " (A)");
        changed_header.push_back(header[i] + " (B)");
    }
    const size_t k = key.size();
    const auto rows = std::views::iota(size_t{0}, exports.changed_a.size());
    return write_records<decltype(rows)>(base + "changed.csv", changed_header, {&rows},
                                         [&](size_t r, size_t i) -> std::optional<std::string_view> {
                                             const TextRow& a = exports.changed_a[r];
                                             const TextRow& b = exports.changed_b[r];
                                             size_t at = i < k ? i : k + (i - k) / 2;
                                             const TextRow& side = (i < k || (i - k) % 2 == 0) ? a : b;
                                             if (at >= side.size()) return std::nullopt;
                                             return text_cell(side[at]);
                                         });
}

}  // namespace quorvex
