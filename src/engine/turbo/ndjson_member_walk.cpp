#include "engine/turbo/ndjson_member_walk.h"

#include <algorithm>
#include <cstdint>

#include "input/csv_field.h"
#include "input/json_value_skip.h"

namespace quorvex {

namespace {

constexpr int kMaxHintResumptions = 64;

// Does the rest of a row hold no string that names a wanted column and no string
// with a backslash (whose decoded form might)?
bool rest_names_no_wanted_column(const JsonKeyTable& table, std::string_view rest) {
    const char* s = rest.data();
    const uint64_t n = rest.size();
    uint64_t p = 0;
    for (;;) {
        uint64_t open = find_byte(s, p, n, '"');
        if (open >= n) return true;
        uint64_t close = find_either_byte(s, open + 1, n, '"', '\\');
        if (close >= n || s[close] == '\\') return false;
        if (lookup_json_key(table, rest.substr(open + 1, close - open - 1))) return false;
        p = close + 1;
    }
}

}  // namespace

bool whole_row_hint_matches(const JsonKeyTable& table, std::string_view probe, std::string_view row) {
    uint64_t ai = 0, bi = 0;
    int resumptions = 0;
    for (;;) {
        const uint64_t seg_a = ai, seg_b = bi;
        const uint64_t room = std::min<uint64_t>(probe.size() - ai, row.size() - bi);
        const uint64_t same = common_prefix_length(probe.data() + ai, row.data() + bi, room);
        ai += same;
        bi += same;
        if (ai == probe.size()) return rest_names_no_wanted_column(table, row.substr(bi));
        if (bi == row.size()) return false;

        // The first differing byte: find the probe's member that holds it, walking
        // the members from where this comparison started.
        uint64_t w = seg_a;
        for (;;) {
            w = skip_json_blanks(probe.data(), w, ai);
            if (w >= ai || (probe[w] != '{' && probe[w] != ',')) return false;
            w = skip_json_blanks(probe.data(), w + 1, ai);
            if (w >= ai || probe[w] != '"') return false;
            const uint64_t name_start = w + 1;
            const uint64_t name_end = find_either_byte(probe.data(), name_start, ai, '"', '\\');
            if (name_end >= ai || probe[name_end] != '"') return false;
            w = skip_json_blanks(probe.data(), name_end + 1, ai);
            if (w >= ai || probe[w] != ':') return false;
            const uint64_t value = skip_json_blanks(probe.data(), w + 1, ai);
            const uint64_t value_end = skip_json_value(probe.data(), probe.size(), value, probe.size());
            if (value_end < ai) {
                // Equal on both rows, the byte after it included.
                w = value_end;
                continue;
            }
            // This member holds the difference: a wanted column ends the hint, any
            // other member's value is stepped over on both rows.
            if (lookup_json_key(table, probe.substr(name_start, name_end - name_start))) return false;
            if (++resumptions > kMaxHintResumptions) return false;
            const uint64_t row_value = seg_b + (value - seg_a);
            ai = value_end;
            bi = skip_json_value(row.data(), row.size(), row_value, row.size());
            break;
        }
    }
}

}  // namespace quorvex
