/*
 * Keeps the switches in one process-wide value; readers get a reference to it.
 */
#include "base/process_switches.h"

namespace quorvex {

namespace {

ProcessSwitches g_switches;

}  // namespace

void choose_process_switches(const ProcessSwitches& switches) { g_switches = switches; }

const ProcessSwitches& process_switches() { return g_switches; }

}  // namespace quorvex
