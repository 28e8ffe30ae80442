// Allocation failures that no labelled reservation caught.
//
// Buffers that grow with the input are reserved fallibly under a label
// (alloc.h). Every other allocation (a row's texts, a worker's scratch lists)
// throws std::bad_alloc when memory runs out. The program's own operator new
// notes, per thread, how many bytes the failing request asked for before it
// throws; whoever catches the std::bad_alloc (a parallel phase when it joins its
// workers, the entry point) turns it into the labelled out-of-memory error of its
// phase, "out of memory: {label} needs {size}", with that size. An out-of-memory
// condition is never an internal failure.
#pragma once

#include <cstdint>

namespace quorvex {

// The size of the last allocation that failed on this thread, and forgets it;
// 2^64 − 1 when none was noted (an array size that overflows, say).
uint64_t take_failed_allocation_bytes();

}  // namespace quorvex
