#include "cli/merged_export_rows.h"

#include <algorithm>
#include <functional>

#include "diff/key_order.h"
#include "diff/partial_merge.h"

namespace quorvex {

namespace {

// The merge of the partials' lists: each partial's current row waits in its slot;
// a heap of the partials gives the one whose row comes first (by key, then by
// shard). `Read(i, slot)` reads partial i's next row (false at its end) and
// `Compare(a, b)` orders two slots by key.
template <class Slot, class Read, class Compare>
class KeyOrderMerge {
public:
    KeyOrderMerge(size_t parts, Read read, Compare compare)
        : parts_(parts), read_(std::move(read)), compare_(std::move(compare)) {}

    // The partial whose row is next (its slot holds it until the next call); none at the end.
    Result<std::optional<size_t>> next() {
        if (!started_) {
            started_ = true;
            slots_.resize(parts_);
            for (size_t i = 0; i < parts_; ++i) TRY(refill(i));
        } else if (last_) {
            TRY(refill(*last_));
        }
        last_.reset();
        if (heap_.empty()) return std::optional<size_t>();
        std::pop_heap(heap_.begin(), heap_.end(), after());
        last_ = heap_.back();
        heap_.pop_back();
        return last_;
    }
    const Slot& slot(size_t i) const { return slots_[i]; }

private:
    // The heap's order: partial i after partial j (the heap's top is the first).
    auto after() {
        return [this](size_t i, size_t j) {
            const int c = compare_(slots_[i], slots_[j]);
            return c > 0 || (c == 0 && i > j);
        };
    }
    Status refill(size_t i) {
        if (!TRY(read_(i, slots_[i]))) return {};
        heap_.push_back(i);
        std::push_heap(heap_.begin(), heap_.end(), after());
        return {};
    }

    size_t parts_;
    Read read_;
    Compare compare_;
    std::vector<Slot> slots_;
    std::vector<size_t> heap_;
    std::optional<size_t> last_;
    bool started_ = false;
};

std::vector<PartialExportReader> open_readers(const std::vector<MergedPartial>& partials, PartialExportList list) {
    std::vector<PartialExportReader> readers;
    readers.reserve(partials.size());
    for (const MergedPartial& p : partials) readers.emplace_back(*p.bytes, p.path, *p.partial, list);
    return readers;
}

// One export list merged from every partial, a slot of each at a time. The first
// failure is kept in `error` (shared by the three lists) and ends the list; at
// its end the readers' buffers go.
template <class Slot>
class MergedList {
public:
    using Read = std::function<Result<bool>(PartialExportReader&, Slot&)>;
    using Compare = std::function<int(const Slot&, const Slot&)>;

    MergedList(const std::vector<MergedPartial>& partials, PartialExportList list, std::optional<RunError>& error,
               Read read, Compare compare)
        : readers_(open_readers(partials, list)),
          error_(error),
          merge_(
              partials.size(), [this, read](size_t i, Slot& slot) { return read(readers_[i], slot); },
              std::move(compare)) {}

    // The next slot in key order; none at the end or after a failure.
    const Slot* next() {
        if (failed_) return nullptr;
        auto part = merge_.next();
        if (!part) {
            failed_ = true;
            if (!error_) error_ = std::move(part.error());
        }
        if (!part || !*part) {
            std::vector<PartialExportReader>().swap(readers_);
            return nullptr;
        }
        return &merge_.slot(**part);
    }
    bool failed() const { return failed_; }

private:
    std::vector<PartialExportReader> readers_;
    std::optional<RunError>& error_;
    bool failed_ = false;
    KeyOrderMerge<Slot, std::function<Result<bool>(size_t, Slot&)>, Compare> merge_;
};

uint64_t key_width(const std::vector<MergedPartial>& partials) {
    return partials.front().partial->result.contract.key.size();
}

}  // namespace

class MergedExportRows::SectionRows final : public SectionRowSource {
public:
    SectionRows(const std::vector<MergedPartial>& partials, PartialExportList list, std::optional<RunError>& error)
        : list_(
              partials, list, error,
              [](PartialExportReader& reader, ReportRow& row) { return reader.next_section_row(row); },
              [k = key_width(partials)](const ReportRow& a, const ReportRow& b) {
                  return compare_report_keys(a, b, k);
              }) {}

    const ReportRow* next() override { return list_.next(); }
    bool failed() const override { return list_.failed(); }

private:
    MergedList<ReportRow> list_;
};

// A changed key as it waits in its slot.
struct ChangedSlot {
    TextRow a;
    TextRow b;
    std::vector<uint32_t> columns;
};

class MergedExportRows::ChangedRows final : public ChangedRowSource {
public:
    ChangedRows(const std::vector<MergedPartial>& partials, std::optional<RunError>& error)
        : list_(
              partials, PartialExportList::changed, error,
              [](PartialExportReader& reader, ChangedSlot& slot) {
                  return reader.next_changed_row(slot.a, slot.b, slot.columns);
              },
              [k = key_width(partials)](const ChangedSlot& x, const ChangedSlot& y) {
                  return compare_key_texts(x.a, y.a, k);
              }) {}

    bool next(ChangedExportRow& row) override {
        const ChangedSlot* slot = list_.next();
        if (slot == nullptr) return false;
        row = ChangedExportRow{&slot->a, &slot->b, slot->columns};
        return true;
    }
    bool failed() const override { return list_.failed(); }

private:
    MergedList<ChangedSlot> list_;
};

MergedExportRows::MergedExportRows(const std::vector<MergedPartial>& partials)
    : added_(std::make_unique<SectionRows>(partials, PartialExportList::added, error_)),
      removed_(std::make_unique<SectionRows>(partials, PartialExportList::removed, error_)),
      changed_(std::make_unique<ChangedRows>(partials, error_)) {}

MergedExportRows::~MergedExportRows() = default;

ExportRowSources MergedExportRows::sources() { return ExportRowSources{added_.get(), removed_.get(), changed_.get()}; }

}  // namespace quorvex
