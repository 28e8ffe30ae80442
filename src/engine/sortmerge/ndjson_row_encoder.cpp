/*
 * Encodes NDJSON rows one at a time. create builds two column layouts from the input: the key and
 * compared columns together with the key count, and the not-compared columns apart. It also sizes
 * one handle buffer for all of them. encode_next skips blank lines, scans one object's members
 * into handles, tallies what reading met and feeds each handle to an EncodedRowBuilder. The
 * position only moves forward, and the mapped pages behind it are given back in 8 MiB steps.
 */
#include "engine/sortmerge/ndjson_row_encoder.h"

#include <algorithm>
#include <utility>

namespace quorvex {

namespace {

// The mapped text read is given back in steps of this many bytes.
constexpr uint64_t kReleaseBytes = 8u << 20;

}  // namespace

Result<NdjsonRowEncoder> NdjsonRowEncoder::create(const TextInput& input, std::string name,
                                                  const std::vector<std::string>& keys,
                                                  const std::vector<std::string>& compared,
                                                  const std::vector<std::string>& not_compared,
                                                  const ValueRules& rules) {
    check_invariant(input.slab.mode() == EscapeMode::Json, "an NDJSON row encoder over another kind of text");
    NdjsonRowEncoder encoder;
    // The keys come first in wanted, so the layout's first keys.size() columns are the key
    // columns.
    std::vector<std::string> wanted = keys;
    wanted.insert(wanted.end(), compared.begin(), compared.end());
    encoder.compared_layout_ = TRY(build_text_column_layout(input, wanted, keys.size()));
    encoder.not_compared_layout_ = TRY(build_text_column_layout(input, not_compared, 0));
    encoder.input_ = &input;
    encoder.name_ = std::move(name);
    encoder.rules_ = rules;
    encoder.key_count_ = keys.size();
    encoder.compared_width_ = wanted.size();
    encoder.cells_.assign(wanted.size() + not_compared.size(), kNullHandle);
    encoder.position_ = input.data_offset;
    // released_ starts at data_offset, so nothing before the data is ever given back.
    encoder.released_ = input.data_offset;
    encoder.fit_ = row_fit_rules(input);
    return encoder;
}

Result<std::optional<EncodedRecord>> NdjsonRowEncoder::encode_next(std::string& out) {
    const InputSlab& slab = input_->slab;
    const char* text = slab.data();
    const uint64_t length = slab.size();
    const uint64_t p = skip_blank_lines(EscapeMode::Json, text, length, position_, length);
    if (p >= length) {
        // Pinning position_ at the end makes every later call return none at once.
        position_ = length;
        return std::optional<EncodedRecord>();
    }
    // The handles are reset for each row, so a member missing from this row reads as null, not as
    // the previous row's value.
    std::fill(cells_.begin(), cells_.end(), kNullHandle);
    FieldHandle* const row = cells_.data();
    const uint64_t next = parse_row_fields(compared_layout_, text, length, p, length, row, compared_width_);
    const uint64_t shown = cells_.size() - compared_width_;
    // The not-compared cells are scanned within the same span, p to next, that the first scan
    // found.
    if (shown > 0) parse_row_cells(not_compared_layout_, text, length, p, next, row + compared_width_, shown);
    note_text_row(fit_, text, p, next, 0, p, tally_);
    check_invariant(next > p, "an NDJSON row scan that made no progress");
    position_ = next;
    // The text is read once, front to back: what lies behind goes from memory.
    if (position_ - released_ >= kReleaseBytes) {
        slab.release_read_pages(released_, position_);
        released_ = position_;
    }

    EncodedRowBuilder builder(out, rules_, key_count_);
    for (const FieldHandle h : cells_) {
        // A single oversized cell fails the whole encode, not just its row.
        if (h == kOversizedHandle)
            return fail(name_ + ": a field larger than " + std::to_string(kMaxFieldLength) +
                        " bytes is more than the sortmerge engine reads from NDJSON; it takes larger fields from CSV "
                        "only");
        if (h == kNullHandle) {
            builder.add(std::nullopt);
        } else if (handle_escaped(h)) {
            decoded_ = decode_field_bytes(slab, h);
            builder.add(StoredCell(decoded_));
        } else {
            builder.add(StoredCell(slab.raw(h)));
        }
    }
    return std::optional<EncodedRecord>(builder.encoded());
}

InputReadNotes NdjsonRowEncoder::notes_at_lines() const { return quorvex::notes_at_lines(tally_, input_->slab.data()); }

}  // namespace quorvex
