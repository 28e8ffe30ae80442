// The note on stderr about a key that does not identify the rows of an input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "diff/key_repeats.h"

namespace quorvex {

// The note on one side ("A" or "B") whose key repeats, ending in a newline:
//   note: A: order_id repeats: 1,234 keys on 5,678 rows (12% of the file's rows);
//   only the first row of each is compared. order_id,line_no identifies every row.
// The last sentence names the key with its further column; when the check looked
// only at the duplicate section's keys it says so ("... identifies every row of
// the 50,000 most repeated keys."); without a further column it reads "No single
// further column identifies every row.", and when the search could not finish,
// nothing.
std::string format_key_repeats_note(std::string_view side, const std::vector<std::string>& key,
                                    const KeyRepeats& repeats);

}  // namespace quorvex
