// One lock for whole lines written to standard error from any thread.
#pragma once

#include <mutex>
#include <string_view>

#include "base/error.h"

namespace quorvex {

std::recursive_mutex& stderr_lock();
// Writes all of the bytes to standard error (retrying short writes); errors are ignored.
void write_stderr(std::string_view text);
// All of the bytes to standard output. Output that cannot be written (a full disk,
// a closed pipe) is an error, "cannot write standard output: {}", so that lost
// output is never reported as success.
Status write_stdout(std::string_view text);

}  // namespace quorvex
