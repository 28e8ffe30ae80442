#include "engine/partitioned/partition_pass.h"

#include <algorithm>
#include <cerrno>

#include "base/alloc.h"
#include "base/files.h"
#include "base/parallel.h"
#include "engine/partitioned/part_hash.h"
#include "engine/turbo/sweep.h"
#include "input/row_scan.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelPartBuffers = "the part buffers";

// One chunk's rows, by part: where they are in the text (rows that follow one
// another in the text and go to the same part make one span).
struct ChunkRows {
    std::vector<std::vector<TextSpan>> by_part;
    std::vector<uint64_t> rows_by_part;
    InputReadNotes tally;  // firsts: row starts
    NewJsonNames json_names;
    uint64_t stop = 0;  // where the first row at or after the chunk's end begins
};

struct SplitContext {
    const InputSlab& text;  // what a round reads: the input's text, or a window of it
    uint64_t base = 0;      // the input offset of the text's first byte
    bool cut = false;       // the text stops before the input does
    const SplitRequest& request;
    const ColumnLayout& layout;
    RowFitRules fit;
};

// The text split rounds read. An input that is a mapping of its file is read a
// window at a time into one buffer: the split reads each byte once, and on some
// machines reading a file costs far less than touching the pages of its mapping
// for the first time (it also keeps the input's pages out of the process's
// memory). Any other input (a decoded text held in memory) is read where it is.
class TextWindow {
public:
    struct Round {
        const InputSlab* text;  // the input's text or the window
        uint64_t base;          // the input offset of its first byte
        bool cut;               // it stops before the input does
        uint64_t from, to;      // the round's rows start in [from, to) of it
    };

    TextWindow(const InputSlab& input, const SplitRequest& request)
        : input_(input), request_(request), size_(request.round_bytes) {}

    // The round of rows that starts at input offset p.
    Result<Round> read(uint64_t p) {
        const uint64_t length = input_.size();
        const int fd = input_.mapped_fd();
        if (fd < 0)
            return Round{&input_, 0, false, p, length - p > request_.round_bytes ? p + request_.round_bytes : length};
        const uint64_t n = std::min(size_, length - p);
        TRY(try_resize_unwritten(buffer_, n, kLabelWindow));
        constexpr uint64_t kSliceBytes = 4u << 20;
        const uint64_t slices = std::clamp<uint64_t>(n / kSliceBytes, 1, std::max<uint64_t>(request_.threads, 1));
        TRY(run_shares<void>(slices, kComparisonWorkerFailed, kLabelWindow, [&](size_t i) -> Status {
            const uint64_t begin = n / slices * i, end = i + 1 == slices ? n : n / slices * (i + 1);
            const int64_t got = read_fully_at(fd, buffer_.data() + begin, end - begin, p + begin);
            if (got >= 0 && static_cast<uint64_t>(got) == end - begin) return {};
            const std::string why = got < 0 ? describe_errno(errno) : "it became shorter while it was read; run again";
            return fail("cannot read " + (request_.path != nullptr ? *request_.path : std::string("the input")) + ": " +
                        why);
        }));
        window_ = InputSlab::from_held(nullptr, buffer_.data(), n);
        window_.set_mode(input_.mode());
        return Round{&window_, p, p + n < length, 0, n};
    }

    // Makes the next window twice as long (a row longer than a window).
    void widen() { size_ = size_ > UINT64_MAX / 2 ? UINT64_MAX : size_ * 2; }

private:
    static constexpr std::string_view kLabelWindow = "the split's window of the input";
    const InputSlab& input_;
    const SplitRequest& request_;
    uint64_t size_;
    UninitializedVector<char> buffer_;
    InputSlab window_;
};

// `out`: an earlier round's chunk, whose lists keep their room, or a new one.
Result<ChunkRows> split_chunk(const SplitContext& c, uint64_t from, uint64_t to, ChunkRows out) {
    const char* text = c.text.data();
    const uint64_t length = c.text.size();
    const uint64_t k = c.request.key->size(), parts = c.request.parts;
    out.by_part.resize(parts);
    for (std::vector<TextSpan>& spans : out.by_part) spans.clear();
    out.tally = {};
    out.json_names = {};
    out.rows_by_part.assign(parts, 0);
    std::vector<FieldHandle> row(std::max<uint64_t>(k, 1));
    uint64_t p = from;
    for (;;) {
        p = skip_blank_lines(c.text.mode(), text, length, p, length);
        if (p >= to || p >= length) break;
        std::fill(row.begin(), row.end(), kNullHandle);
        uint64_t fields = 0;
        const uint64_t next = parse_row_fields_counting(c.layout, text, length, p, length, row.data(), k, fields);
        // A row that runs to the end of a window may go on past it: the next
        // window reads it whole.
        if (c.cut && next >= length) break;
        const uint64_t hash = part_key_hash(c.text, row.data(), k, *c.request.rules);
        note_text_row(c.fit, text, p, next, fields, c.base + p, out.tally);
        if (c.request.known_json_names != nullptr)
            note_new_json_names(*c.request.known_json_names, c.text, length, p, out.json_names);
        if (!c.request.keeps(hash)) {
            p = next;
            continue;
        }
        const uint64_t part = part_of_hash(hash, parts);
        std::vector<TextSpan>& spans = out.by_part[part];
        if (!spans.empty() && spans.back().offset + spans.back().length == p)
            spans.back().length += next - p;
        else
            TRY(try_push(spans, TextSpan{p, next - p}, kLabelPartBuffers));
        ++out.rows_by_part[part];
        p = next;
    }
    out.stop = p;
    return out;
}

// The chunks of one round over [from, end): each chunk's rows, or none when the
// chunks did not meet at their bounds. `spare`: the last round's chunks, reused.
Result<std::vector<ChunkRows>> split_round(const SplitContext& c, const std::vector<uint64_t>& bounds,
                                           std::vector<ChunkRows>& spare) {
    const uint64_t chunks = bounds.size() - 1;
    auto results = TRY(run_shares<ChunkRows>(chunks, kComparisonWorkerFailed, kLabelPartBuffers, [&](size_t i) {
        return split_chunk(c, bounds[i], bounds[i + 1], i < spare.size() ? std::move(spare[i]) : ChunkRows{});
    }));
    for (uint64_t i = 0; i + 1 < chunks; ++i)
        if (results[i].stop != bounds[i + 1]) return std::vector<ChunkRows>{};
    return results;
}

}  // namespace

Result<SplitSide> split_text_side(const TextInput& input, const SplitRequest& request, SideFolder& folder) {
    const char* text = input.slab.data();
    const uint64_t length = input.slab.size();
    const bool csv = input.slab.mode() == EscapeMode::Csv;
    const uint64_t bom = utf8_bom_length(input.slab.bytes());
    const uint64_t start = std::max(input.data_offset, bom);

    SplitSide out;
    std::string header;
    if (csv && input.data_offset > bom) {
        header.assign(text + bom, input.data_offset - bom);
        if (!header.ends_with('\n')) header += '\n';
    }
    out.header_bytes = header.size();

    std::vector<PartFile> files;
    for (uint64_t i = 0; i < request.parts; ++i) {
        files.push_back(TRY(PartFile::create(folder, request.room_needed, request.writeback_step)));
        TRY(files.back().append(header));
        out.parts.push_back(SidePart{files.back().path(), 0, 0});
    }

    const ColumnLayout layout = TRY(build_text_column_layout(input, *request.key, request.key->size()));
    InputReadNotes tally;
    std::vector<ChunkRows> spare;
    TextWindow window(input.slab, request);
    uint64_t p = start;
    while (p < length) {
        // A round reads the rows that start in [from, to) of its text.
        const TextWindow::Round round = TRY(window.read(p));
        const SplitContext context{*round.text, round.base, round.cut, request, layout, row_fit_rules(input)};
        const uint64_t from = round.from, to = round.to;
        const char* round_text = round.text->data();
        auto bounds = TRY(split_text_into_row_chunks(round_text, from, to, request.threads, false));
        auto chunks = TRY(split_round(context, bounds, spare));
        if (chunks.empty() && csv) {
            bounds = TRY(split_text_into_row_chunks(round_text, from, to, request.threads, true));
            chunks = TRY(split_round(context, bounds, spare));
        }
        if (chunks.empty()) chunks = TRY(split_round(context, std::vector<uint64_t>{from, to}, spare));
        check_invariant(chunks.size() == bounds.size() - 1 || chunks.size() == 1, "a round without its chunks");
        if (chunks.back().stop == from) {
            // A window that holds no whole row: one twice as long.
            check_invariant(round.cut, "a round that read no row");
            window.widen();
            spare = std::move(chunks);
            continue;
        }
        // Each part's rows in chunk order; the parts written on all workers.
        const uint64_t writers = workers_for(request.parts, request.threads);
        TRY(run_shares<void>(writers, kComparisonWorkerFailed, kLabelPartBuffers, [&](size_t w) -> Status {
            for (uint64_t part = w; part < request.parts; part += writers)
                for (ChunkRows& chunk : chunks) {
                    TRY(files[part].append_spans(round_text, chunk.by_part[part]));
                    chunk.by_part[part].clear();
                }
            return {};
        }));
        for (ChunkRows& chunk : chunks) {
            for (uint64_t part = 0; part < request.parts; ++part) out.parts[part].rows += chunk.rows_by_part[part];
            tally.add_later(chunk.tally);
            for (std::string& name : chunk.json_names.names) out.json_names.push_back(std::move(name));
        }
        check_invariant(chunks.back().stop > from, "a round that read no row");
        p = round.base + chunks.back().stop;
        spare = std::move(chunks);
    }
    for (uint64_t part = 0; part < request.parts; ++part) {
        out.parts[part].bytes = files[part].bytes() - header.size();
        TRY(files[part].finish());
    }
    out.notes = notes_at_lines(tally, text);
    return out;
}

}  // namespace quorvex
