// The unit tests take the process's switches from their own environment, as the
// program does at start: CTest runs the key index suites again under
// QUORVEX_NARROW_HASH=0 and =5.
#include <gtest/gtest.h>

#include "cli/environment_switches.h"

namespace {

class SwitchesFromEnvironment : public ::testing::Environment {
public:
    void SetUp() override { quorvex::choose_process_switches(quorvex::read_process_switches()); }
};

[[maybe_unused]] ::testing::Environment* const kSwitches =
    ::testing::AddGlobalTestEnvironment(new SwitchesFromEnvironment);

}  // namespace
