// Processes on Linux.
#include "../TestProcesses.h"

#include <unistd.h>

namespace vk::testsys {

uint32_t OtherRunningProcessId() { return static_cast<uint32_t>(::getppid()); }

}  // namespace vk::testsys
