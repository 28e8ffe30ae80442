// One lock for whole lines written to standard error from any thread.
#pragma once

#include <mutex>
#include <string_view>

namespace quorvex {

std::recursive_mutex& stderr_lock();
// Writes all of the bytes to standard error (retrying short writes); errors are ignored.
void write_stderr(std::string_view text);
// The same for standard output; returns false when the bytes could not be written.
bool write_stdout(std::string_view text);

}  // namespace quorvex
