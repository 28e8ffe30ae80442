#include "diff/engine_result.h"

#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ranges>

namespace quorvex {

namespace {

// An export file written through an 8 KiB buffer.
class CsvFileWriter {
public:
    ~CsvFileWriter() {
        if (fd_ >= 0) ::close(fd_);
    }
    Status open(const std::string& path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) return fail("cannot write " + path + ": " + describe_errno(errno));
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
        auto ok = flush();
        if (!ok) return ok;
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return std::unexpected(format_io_error(errno));
        return {};
    }

private:
    static constexpr size_t kBufferBytes = 8192;
    Status flush() {
        if (int err = write_all_fd(fd_, buffer_); err != 0) return std::unexpected(format_io_error(err));
        buffer_.clear();
        return {};
    }
    int fd_ = -1;
    std::string buffer_;
};

template <class Rows, class CellOf>
Status write_records(const std::string& path, const std::vector<std::string>& header, const Rows& rows,
                     CellOf cell_of) {
    CsvFileWriter file;
    TRY(file.open(path));
    auto ok = file.record(header.size(), [&](size_t i) { return std::optional<std::string_view>(header[i]); });
    if (!ok) return ok;
    for (const auto& row : rows) {
        ok = file.record(header.size(), [&](size_t i) { return cell_of(row, i); });
        if (!ok) return ok;
    }
    return file.finish();
}

void cut_section(RowTable& table, uint64_t max_rows) {
    if (table.rows.size() > max_rows) {
        table.rows.resize(static_cast<size_t>(max_rows));
        table.truncated = true;
    }
}

std::optional<std::string_view> text_cell(const std::optional<std::string>& cell) {
    if (!cell) return std::nullopt;
    return std::string_view(*cell);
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

Status write_section_csv(const std::string& path, const std::vector<std::string>& header,
                         const std::vector<ReportRow>& rows) {
    return write_records(path, header, rows, [](const ReportRow& row, size_t i) -> std::optional<std::string_view> {
        if (i >= row.size() || !row[i].is_text()) return std::nullopt;
        return text_cell(row[i].as_text());
    });
}

Status write_csv_file(const std::string& path, const std::vector<std::string>& header,
                      const std::vector<TextRow>& records) {
    return write_records(path, header, records, [](const TextRow& row, size_t i) -> std::optional<std::string_view> {
        if (i >= row.size()) return std::nullopt;
        return text_cell(row[i]);
    });
}

namespace {

Status export_diff(const std::string& dir, const std::vector<std::string>& header, const DiffRows& diff,
                   const std::vector<std::string>& key, const std::vector<std::string>& compared) {
    if (int err = make_directories(dir); err != 0)
        return fail("cannot create export-dir " + dir + ": " + describe_errno(err));
    std::string base = dir.ends_with('/') ? dir : dir + "/";
    TRY(write_section_csv(base + "added.csv", header, diff.added));
    TRY(write_section_csv(base + "removed.csv", header, diff.removed));

    // changed.csv: the key, then "{} (A)" and "{} (B)" for each compared column.
    std::vector<std::string> changed_header = key;
    for (const auto& name : compared) {
        changed_header.push_back(name + " (A)");
        changed_header.push_back(name + " (B)");
    }
    const size_t k = key.size();
    check_invariant(diff.changed_a.size() == diff.changed_b.size(), "changed rows of A and B differ in number");
    return write_records(base + "changed.csv", changed_header, std::views::iota(size_t{0}, diff.changed_a.size()),
                         [&](size_t r, size_t i) -> std::optional<std::string_view> {
                             const TextRow& a = diff.changed_a[r];
                             const TextRow& b = diff.changed_b[r];
                             size_t at = i < k ? i : k + (i - k) / 2;
                             const TextRow& side = (i < k || (i - k) % 2 == 0) ? a : b;
                             if (at >= side.size()) return std::nullopt;
                             return text_cell(side[at]);
                         });
}

}  // namespace

Result<EngineResult> assemble_engine_result(ContractBlock contract, DiffRows diff, RowTable dup_a, RowTable dup_b,
                                            const CompareSettings& settings, const std::vector<std::string>& compared) {
    std::vector<std::string> header = settings.key;
    header.insert(header.end(), compared.begin(), compared.end());
    if (settings.export_dir) {
        TRY(export_diff(*settings.export_dir, header, diff, settings.key, compared));
    }
    EngineResult result;
    result.contract = std::move(contract);
    result.columns = std::move(diff.columns);
    result.changed = RowTable{settings.key, std::move(diff.changed), false};
    result.added = RowTable{header, std::move(diff.added), false};
    result.removed = RowTable{std::move(header), std::move(diff.removed), false};
    for (RowTable* t : {&result.changed, &result.added, &result.removed}) cut_section(*t, settings.max_rows);
    result.dup_a = std::move(dup_a);
    result.dup_b = std::move(dup_b);
    result.counts = diff.counts;
    return result;
}

}  // namespace quorvex
