// Processes other than the test's own. Halves: unix/TestProcesses.cpp (the parent),
// win/TestProcesses.cpp (the system's list of processes).
#pragma once

#include <cstdint>

namespace vk::testsys {

// The id of a process other than this one that runs as long as this one does; 0 when there is none.
// Linux: the parent (ctest, a shell). Windows: one of the others in the system's process list (under
// Wine the prefix's own service processes, which live while any of its programs runs).
uint32_t OtherRunningProcessId();

}  // namespace vk::testsys
