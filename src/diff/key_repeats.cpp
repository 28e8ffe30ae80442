#include "diff/key_repeats.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/alloc.h"
#include "base/keyed_hash.h"
#include "input/column_limit.h"
#include "input/json_column_union.h"
#include "input/loaded_side.h"
#include "input/open_input.h"
#include "input/row_scan.h"

namespace quorvex {

namespace {

constexpr std::string_view kLabelKeyRepeats = "the check of repeated keys";

constexpr uint64_t kNoteFewestRows = 20;     // fewer rows under repeated keys are never told
constexpr uint64_t kNotePercentRows = 1;     // more are told from this share of the side's rows
constexpr uint64_t kFirstSlots = 64;         // a tracked candidate's first table
constexpr uint64_t kParquetPassColumns = 4;  // a Parquet pass decodes every tracked column whole

}  // namespace

bool key_repeats_call_for_note(uint64_t file_rows, uint64_t repeated_rows) {
    return repeated_rows >= kNoteFewestRows && repeated_rows * 100 >= file_rows * kNotePercentRows;
}

// ---------------------------------------------------------------------------
// The search.

FurtherColumnSearch::FurtherColumnSearch(uint64_t candidates, uint64_t slot_budget, Goal goal)
    : known_(static_cast<size_t>(candidates), false),
      fails_at_(static_cast<size_t>(candidates), kHolds),
      slot_budget_(slot_budget),
      goal_(goal) {}

std::optional<uint64_t> FurtherColumnSearch::first_standing() const {
    for (uint64_t c = 0; c < fails_at_.size(); ++c)
        if (fails_at_[c] != 0) return c;
    return std::nullopt;
}

std::vector<uint64_t> FurtherColumnSearch::next_pass(uint64_t limit) const {
    std::vector<uint64_t> out;
    uint64_t from = 0;
    if (goal_ == Goal::FirstColumn) {
        const auto first = first_standing();
        if (!first || known_[*first]) return out;
        from = *first;
    }
    for (uint64_t c = from; c < known_.size() && out.size() < limit; ++c)
        if (!known_[c]) out.push_back(c);
    return out;
}

Status FurtherColumnSearch::begin_pass(const std::vector<uint64_t>& candidates) {
    tracked_.clear();
    TRY(try_reserve_more(tracked_, candidates.size(), kLabelKeyRepeats));
    for (uint64_t c : candidates) tracked_.push_back(Tracked{c, {}, 0, true, false});
    return {};
}

uint64_t FurtherColumnSearch::slots_held() const {
    uint64_t held = 0;
    for (const Tracked& t : tracked_) held += t.slots.size();
    return held;
}

Result<bool> FurtherColumnSearch::make_room(size_t t) {
    const uint64_t size = tracked_[t].slots.size();
    const uint64_t grown = std::max<uint64_t>(kFirstSlots, size * 2);
    // Past the budget, the last live candidate but the first gives its table up.
    while (slots_held() - size + grown > slot_budget_) {
        size_t first = tracked_.size(), last = tracked_.size();
        for (size_t i = 0; i < tracked_.size(); ++i) {
            if (!tracked_[i].live) continue;
            if (first == tracked_.size()) first = i;
            last = i;
        }
        if (last == first) break;
        tracked_[last].live = false;
        tracked_[last].dropped = true;
        std::vector<uint64_t>().swap(tracked_[last].slots);
        if (last == t) return false;
    }
    auto slots = TRY(try_alloc_filled<uint64_t>(grown, 0, kLabelKeyRepeats));
    const uint64_t mask = grown - 1;
    for (uint64_t hash : tracked_[t].slots) {
        if (hash == 0) continue;
        uint64_t i = hash & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = hash;
    }
    tracked_[t].slots = std::move(slots);
    return true;
}

Status FurtherColumnSearch::insert(size_t t, uint64_t hash, uint64_t rank) {
    const uint64_t candidate = tracked_[t].candidate;
    // A pair of a key at or past the rank the candidate fails at changes nothing.
    if (rank >= fails_at_[candidate]) return {};
    if (hash == 0) hash = 1;  // 0 marks an empty slot
    if ((tracked_[t].used + 1) * 2 > tracked_[t].slots.size()) {
        if (!TRY(make_room(t))) return {};
    }
    Tracked& tracked = tracked_[t];
    const uint64_t mask = tracked.slots.size() - 1;
    uint64_t i = hash & mask;
    while (tracked.slots[i] != 0) {
        if (tracked.slots[i] == hash) {
            fails_at_[candidate] = rank;
            if (rank == 0) {
                tracked.live = false;
                known_[candidate] = true;
                std::vector<uint64_t>().swap(tracked.slots);
            }
            return {};
        }
        i = (i + 1) & mask;
    }
    tracked.slots[i] = hash;
    ++tracked.used;
    return {};
}

Status FurtherColumnSearch::add_row(const std::vector<uint64_t>& pair_hashes, uint64_t rank) {
    check_invariant(pair_hashes.size() == tracked_.size(), "a row of the key check without one hash per column");
    for (size_t t = 0; t < tracked_.size(); ++t)
        if (tracked_[t].live) TRY(insert(t, pair_hashes[t], rank));
    return {};
}

bool FurtherColumnSearch::pass_settled() const {
    return std::none_of(tracked_.begin(), tracked_.end(), [](const Tracked& t) { return t.live; });
}

void FurtherColumnSearch::end_pass() {
    for (const Tracked& t : tracked_)
        if (t.live) known_[t.candidate] = true;
    tracked_.clear();
}

std::optional<uint64_t> FurtherColumnSearch::found() const {
    const auto first = first_standing();
    if (first && known_[*first]) return first;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Reading the rows.

namespace {

// Every row of a laid-out side in file order, its handles (side_width of them)
// given to `on_row(slab, cells)`, which says whether to go on. Blank lines are
// no rows, as in the engines' sweep.
template <class OnRow>
Status for_each_side_row(const LoadedSide& side, OnRow&& on_row) {
    const uint64_t width = side_width(side);
    auto row = TRY(try_alloc_filled<FieldHandle>(std::max<uint64_t>(width, 1), kNullHandle, kLabelKeyRepeats));
    if (const auto* text = std::get_if<TextSide>(&side)) {
        const InputSlab& slab = text->slab;
        const char* bytes = slab.data();
        const uint64_t length = slab.size();
        uint64_t p = std::min(text->data_offset, length);
        for (;;) {
            p = skip_blank_lines(slab.mode(), bytes, length, p, length);
            if (p >= length) break;
            std::fill(row.begin(), row.end(), kNullHandle);
            const uint64_t next = parse_row_fields(text->full, bytes, length, p, length, row.data(), width);
            check_invariant(next > p, "a row of the key check that does not advance");
            if (!TRY(on_row(slab, row.data()))) break;
            p = next;
        }
        return {};
    }
    const auto& laid = std::get<LaidOutSide>(side);
    uint64_t offset = 0;
    for (uint64_t r = 0; r < laid.rows; ++r) {
        offset = read_side_row(laid, offset, row.data());
        if (!TRY(on_row(laid.slab, row.data()))) break;
    }
    return {};
}

// The value a cell compares by (field_handle_to_compare_value): absent for null
// and empty, else its bytes, normalised; a view of the input's bytes when nothing
// is to be decoded or normalised, else of `scratch`.
std::optional<std::string_view> compare_view(const InputSlab& slab, FieldHandle h, const ValueRules& rules,
                                             std::string& scratch) {
    if (is_empty_field(h)) return std::nullopt;
    if (rules.raw_keys() && (!handle_escaped(h) || slab.mode() == EscapeMode::None)) return slab.raw(h);
    auto value = field_handle_to_compare_value(slab, h, rules);
    if (!value) return std::nullopt;
    scratch = std::move(*value);
    return std::string_view(scratch);
}

// One cell into a hash state of the word mix (a null cell closes with its marker).
uint64_t mix_cell(const WordMixKey& mix, uint64_t h, std::optional<std::string_view> cell) {
    return cell ? mix_key_field(mix, h, *cell) : close_null_key_field(mix, h);
}

// The hash states of the duplicate section's keys, from the texts it shows, as a
// row's key cells give them, each with its rank (its first place in the
// section); a key shown repaired (not UTF-8) matches no row.
Result<std::unordered_map<uint64_t, uint64_t>> listed_keys(const RowTable& section, uint64_t k, const WordMixKey& mix) {
    std::unordered_map<uint64_t, uint64_t> keys;
    try {
        keys.reserve(section.rows.size());
        for (uint64_t rank = 0; rank < section.rows.size(); ++rank) {
            const ReportRow& row = section.rows[rank];
            uint64_t h = mix.seed;
            for (uint64_t c = 0; c < k; ++c) {
                const bool text = c < row.size() && row[c].is_text() && row[c].as_text();
                h = mix_cell(mix, h, text ? std::optional<std::string_view>(*row[c].as_text()) : std::nullopt);
            }
            keys.emplace(h, rank);
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error(kLabelKeyRepeats, saturating_bytes(section.rows.size(), 64)));
    }
    return keys;
}

// The columns that may extend the key: the input's names in file order, but the
// key's and a name seen before. Absent when a key column is not among them.
std::optional<std::vector<std::string>> candidate_columns(const std::vector<std::string>& header,
                                                          const std::vector<std::string>& key) {
    std::unordered_set<std::string_view> seen(key.begin(), key.end());
    for (const std::string& name : key)
        if (std::find(header.begin(), header.end(), name) == header.end()) return std::nullopt;
    std::vector<std::string> out;
    for (const std::string& name : header)
        if (seen.insert(name).second) out.push_back(name);
    return out;
}

// The search over one input's rows: the candidate columns and the search run
// to its end over them; no candidates when a key column is not among the
// input's. Rows are looked at as the header comment says; searching every
// column, a row's rank is its key's place in `section` (0 for every row when the
// section is empty).
struct SideSearch {
    std::optional<std::vector<std::string>> candidates;
    std::optional<FurtherColumnSearch> search;
    bool filtered = false;  // only the section's keys were looked at
};

Result<SideSearch> search_side(const std::string& path, const EngineSettings& settings, const RowTable& section,
                               FurtherColumnSearch::Goal goal) {
    SideSearch out;
    const uint64_t k = settings.key.size();
    const uint64_t threads = std::max<uint64_t>(settings.threads, 1);
    std::optional<OpenedInput> opened = TRY(open_input(path, settings.delimiter));
    if (auto* text = std::get_if<TextInput>(&*opened); text != nullptr && text->slab.mode() == EscapeMode::Json)
        TRY(complete_json_header(*text, threads));
    std::vector<std::string> header;
    try {
        header = comparable_column_names(*opened);
    } catch (const std::bad_alloc&) {
        return std::unexpected(make_out_of_memory_error(kLabelKeyRepeats, saturating_bytes(header.size(), 32)));
    }
    const bool parquet = !is_text_input(*opened);
    out.candidates = candidate_columns(header, settings.key);
    if (!out.candidates) return out;
    const std::vector<std::string>& candidates = *out.candidates;
    FurtherColumnSearch& search =
        out.search.emplace(candidates.size(), FurtherColumnSearch::kDefaultSlotBudget, goal);
    if (candidates.empty()) return out;

    const WordMixKey mix = derive_word_mix_key(draw_hash_key());
    const auto listed = TRY(listed_keys(section, k, mix));
    out.filtered = !listed.empty();
    const bool filtered = out.filtered;
    // Looking for the first column, every row looked at counts alike.
    const bool ranked = goal == FurtherColumnSearch::Goal::EveryColumn;

    const uint64_t per_pass = parquet ? kParquetPassColumns : kMaxWantedColumns - k;
    std::string scratch;
    std::vector<uint64_t> hashes;
    for (;;) {
        const std::vector<uint64_t> pass = search.next_pass(per_pass);
        if (pass.empty()) break;
        if (!opened) {
            opened = TRY(open_input(path, settings.delimiter));
            // An NDJSON side's columns are those of all its rows, found once.
            if (auto* text = std::get_if<TextInput>(&*opened)) text->header = header;
        }
        std::vector<std::string> wanted = settings.key;
        for (uint64_t c : pass) wanted.push_back(candidates[c]);
        const LoadedSide side = TRY(load_side_columns(std::move(*opened), wanted, k, threads));
        opened.reset();
        TRY(search.begin_pass(pass));
        hashes.assign(pass.size(), 0);
        auto check_row = [&](const InputSlab& slab, const FieldHandle* cells) -> Result<bool> {
            uint64_t key = mix.seed;
            for (uint64_t c = 0; c < k; ++c)
                key = mix_cell(mix, key, compare_view(slab, cells[c], settings.rules, scratch));
            uint64_t rank = 0;
            if (filtered) {
                const auto at = listed.find(key);
                if (at == listed.end()) return true;
                if (ranked) rank = at->second;
            }
            for (size_t j = 0; j < pass.size(); ++j)
                hashes[j] =
                    finish_key_hash(mix, mix_cell(mix, key, compare_view(slab, cells[k + j], settings.rules, scratch)));
            TRY(search.add_row(hashes, rank));
            return !search.pass_settled();
        };
        TRY(for_each_side_row(side, [&](const InputSlab& slab, const FieldHandle* cells) -> Result<bool> {
            try {
                return check_row(slab, cells);
            } catch (const std::bad_alloc&) {
                return std::unexpected(make_out_of_memory_error(kLabelKeyRepeats, saturating_bytes(k + 1, 64)));
            }
        }));
        search.end_pass();
    }
    return out;
}

}  // namespace

Result<KeyRepeats> check_key_repeats(const std::string& path, const EngineSettings& settings, const RowTable& section,
                                     uint64_t repeated_keys, uint64_t repeated_rows, uint64_t file_rows) {
    KeyRepeats out{repeated_keys, repeated_rows, file_rows, std::nullopt, 0, false};
    const SideSearch side = TRY(search_side(path, settings, section, FurtherColumnSearch::Goal::FirstColumn));
    if (!side.candidates) return out;
    if (side.filtered && section.truncated) out.checked_keys = section.rows.size();
    if (auto found = side.search->found()) out.further_column = (*side.candidates)[*found];
    out.searched = true;
    return out;
}

Result<KeyRepeatsEvidence> gather_key_repeats_evidence(const std::string& path, const EngineSettings& settings,
                                                       const RowTable& section) {
    KeyRepeatsEvidence out;
    SideSearch side = TRY(search_side(path, settings, section, FurtherColumnSearch::Goal::EveryColumn));
    if (!side.candidates) return out;
    out.candidates = std::move(*side.candidates);
    out.fails_at = side.search->fails_at();
    out.searched = true;
    return out;
}

KeyRepeats merge_key_repeats(uint64_t repeated_keys, uint64_t repeated_rows, uint64_t file_rows,
                             const RowTable& section, std::span<const ShardKeyRepeats> shards) {
    KeyRepeats out{repeated_keys, repeated_rows, file_rows, std::nullopt, 0, false};
    if (shards.empty()) return out;
    for (const ShardKeyRepeats& shard : shards)
        if (!shard.evidence->searched) return out;
    const std::vector<std::string>& candidates = shards.front().evidence->candidates;
    out.searched = true;
    if (candidates.empty()) return out;
    const bool filtered = !section.rows.empty();
    if (filtered && section.truncated) out.checked_keys = section.rows.size();
    for (uint64_t c = 0; c < candidates.size(); ++c) {
        // The column holds for a shard's rows looked at unless it fails at a key the section keeps.
        const bool holds = std::all_of(shards.begin(), shards.end(), [&](const ShardKeyRepeats& shard) {
            const uint64_t fails = shard.evidence->fails_at[c];
            return filtered ? fails >= shard.kept_keys : fails == FurtherColumnSearch::kHolds;
        });
        if (holds) {
            out.further_column = candidates[c];
            break;
        }
    }
    return out;
}

}  // namespace quorvex
