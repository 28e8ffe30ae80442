// Giving back the pages of a read-only file mapping that a reader is done with:
// they stop counting in the process's memory and are read from the file again if
// touched. Only the whole pages inside the range are given back. It only advises:
// nothing fails. Never call it on memory that is the only copy of its bytes.
#pragma once

#include <string_view>

namespace quorvex {

void release_mapped_pages(std::string_view mapped);

}  // namespace quorvex
