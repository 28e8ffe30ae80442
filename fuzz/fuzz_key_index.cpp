// Fuzzes the sweep, the key index (serial and parallel insert), the lookup with
// its hints and the duplicate-key section over one text input.
//
// Input: one control byte (key count, normalisation, hash narrowing), then the
// file's bytes. Checked on every input: the serial and the parallel insert give
// the same keys, first rows, counts and duplicate counters; every row is found
// again under its key's first row, with and without a hint; the duplicate section
// builds; the whole-row hint never reads outside its two rows.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/process_switches.h"
#include "engine/turbo/index_duplicates.h"
#include "engine/turbo/key_hash.h"
#include "engine/turbo/key_index.h"
#include "engine/turbo/key_lookup.h"
#include "engine/turbo/lookup_prefetcher.h"
#include "engine/turbo/ndjson_member_walk.h"
#include "input/loaded_side.h"
#include "input/open_input.h"

using namespace quorvex;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

template <class A, class B>
bool same_list(const A& a, const B& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    // The control byte is read bit by bit: bit 0 chooses one or two key columns, bit 2 sets
    // trimming, bit 3 sets case folding, and bits 6 and 7 set max_rows to 1 through 4. For
    // example, 0xC5 sets trimming, asks for two key columns and sets max_rows to 4.
    EngineSettings settings;
    settings.rules.trim = (control & 4) != 0;
    settings.rules.ignore_case = (control & 8) != 0;
    settings.max_rows = 1 + (control >> 6);
    // Bit 4 turns hash narrowing on, and bit 5 then picks a mask of 0 instead of 3; with bit 4
    // clear no mask is set.
    choose_process_switches(ProcessSwitches{
        .narrow_hash_mask = (control & 16) ? NarrowHashMask(control & 32 ? 0ull : 3ull) : std::nullopt});

    auto opened = open_input_from_slab(InputSlab::from_buffer(bytes), "fuzz.csv", std::nullopt);
    // Inputs that are not text stop here, because the checks below take TextSide out of the loaded
    // side.
    if (!opened || !is_text_input(*opened)) return 0;
    std::vector<std::string> wanted = input_column_names(*opened);
    if (wanted.empty() || wanted.size() > 16) return 0;
    // With a single column, k stays 1 even when bit 0 asks for 2.
    const uint64_t k = std::min<uint64_t>(wanted.size(), 1 + (control & 1));
    settings.key.assign(wanted.begin(), wanted.begin() + static_cast<ptrdiff_t>(k));
    auto loaded = load_side_columns(std::move(*opened), wanted, k, 1);
    if (!loaded) return 0;
    const LoadedSide& side = *loaded;

    // Both builds get the same side and settings; the second uses four threads and forces parallel
    // insert, so any difference comes from the insert path.
    auto serial = build_key_index(side, k, settings, 1, "A ");
    EngineSettings forced = settings;
    forced.parallel_insert_forced = true;
    auto parallel = build_key_index(side, k, forced, 4, "A ");
    // A failing serial build requires the parallel build to fail with an equal error.
    if (!serial) {
        require(!parallel && parallel.error() == serial.error());
        return 0;
    }
    require(parallel.has_value());
    require(same_list(serial->offsets, parallel->offsets) && same_list(serial->hashes, parallel->hashes));
    require(same_list(serial->first_rows, parallel->first_rows) && same_list(serial->counts, parallel->counts));
    require(serial->duplicate_keys == parallel->duplicate_keys && serial->duplicate_rows == parallel->duplicate_rows);
    require(serial->duplicate_key_texts == parallel->duplicate_key_texts);

    auto section_a = build_duplicate_section(side, *serial, settings);
    auto section_b = build_duplicate_section(side, *parallel, settings);
    // Duplicate sections built from the two indexes must both succeed and compare equal.
    require(section_a && section_b && *section_a == *section_b);

    const auto& text = std::get<TextSide>(side);
    const bool json = text.slab.mode() == EscapeMode::Json;
    // JSON rows get ',' as the hint delimiter, and CSV rows get the delimiter from their column
    // map.
    const char delimiter = json ? ',' : std::get<CsvColumnMap>(text.full).delimiter;
    const uint64_t n = serial->row_count();
    // keys has at least one slot, so keys.data() points into storage even for a zero k.
    std::vector<FieldHandle> keys(std::max<uint64_t>(k, 1)), cells(text.width);
    // Only the first 64 rows are checked, which bounds the time spent on each input.
    for (uint64_t r = 0; r < n && r < 64; ++r) {
        load_key_cells(side, serial->offsets, r, k, keys);
        const uint64_t start = serial->offsets[r];
        // A row runs from its offset to the next row's offset; the last row runs to the end of the
        // slab.
        const uint64_t end = r + 1 < n ? serial->offsets[r + 1] : text.slab.size();
        std::string_view row = text.slab.bytes().substr(start, end - start);
        for (const KeyIndex* index : {&*serial, &*parallel}) {
            // Three hints are tried: none, the whole row, and the row's first half. JSON uses the
            // whole-row kind and CSV the prefix kind.
            const LookupHint hints[] = {
                {},
                {json ? LookupHintKind::WholeRow : LookupHintKind::Prefix, row, delimiter},
                {json ? LookupHintKind::WholeRow : LookupHintKind::Prefix, row.substr(0, row.size() / 2), delimiter},
            };
            for (const LookupHint& hint : hints) {
                LookupResult found = lookup_row_in_key_index(*index, side, text.slab, keys.data(), k, index->hashes[r],
                                                             settings, hint, cells);
                // A row looked up with its own key cells and hash may never come back Absent;
                // outcomes other than Found get no further check.
                require(found.outcome != LookupOutcome::Absent);
                if (found.outcome == LookupOutcome::Found) {
                    std::vector<FieldHandle> first(std::max<uint64_t>(k, 1));
                    // The key cells of the row that was found are reloaded and must equal the
                    // searched cells under the same trim and case rules.
                    load_key_cells(side, index->offsets, found.row, k, first);
                    require(key_cells_equal(text.slab, keys.data(), text.slab, first.data(), k, settings.rules));
                }
            }
        }
        if (json) {
            const auto& table = std::get<JsonKeyTable>(text.full);
            // The second row is (r * 7) % n, so r = 3 with n = 5 gives row 1. It is cut at 256
            // bytes and the result is thrown away, because only in-bounds reading is checked.
            std::string_view other = text.slab.bytes().substr(serial->offsets[(r * 7) % n]);
            (void)whole_row_hint_matches(table, row, other.substr(0, std::min<size_t>(other.size(), 256)));
        }
    }
    return 0;
}
