// Sets the process's switches for one scope and puts back the ones before.
#pragma once

#include "base/process_switches.h"

class ProcessSwitchesScope {
public:
    explicit ProcessSwitchesScope(const quorvex::ProcessSwitches& switches) : old_(quorvex::process_switches()) {
        quorvex::choose_process_switches(switches);
    }
    ProcessSwitchesScope(const ProcessSwitchesScope&) = delete;
    ProcessSwitchesScope& operator=(const ProcessSwitchesScope&) = delete;
    ~ProcessSwitchesScope() { quorvex::choose_process_switches(old_); }

private:
    quorvex::ProcessSwitches old_;
};

// The phase lines printed for one scope, the other switches as they are.
class PhaseLinesScope : public ProcessSwitchesScope {
public:
    PhaseLinesScope() : ProcessSwitchesScope(with_phase_lines()) {}

private:
    static quorvex::ProcessSwitches with_phase_lines() {
        quorvex::ProcessSwitches switches = quorvex::process_switches();
        switches.phase_lines = true;
        return switches;
    }
};
