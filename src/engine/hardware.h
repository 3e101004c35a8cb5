#pragma once
// The device tier: limited or capable, from installed memory and processor count.

#include <cstdint>
#include <functional>
#include <optional>

namespace parlivo::engine {

// Where the tier test reads the machine from; tests hand in their own answers.
struct DeviceProbe {
  std::function<std::optional<uint64_t>()> memory_bytes;  // none when the system cannot tell
  std::function<uint64_t()> processor_count;              // 0 when the system cannot tell
};

// Total memory from sysinfo() and online processors from sysconf().
DeviceProbe system_device_probe();

// Processors this process may run on (its affinity mask, which taskset or a container may
// narrow), 0 when the system cannot tell.
uint64_t usable_processor_count();

// The processors a pass may spread its threads over: the online ones, or the usable ones when
// the affinity mask is narrower. Threads beyond them queue for a core, and every step of a pass
// waits for the last of them. 0 when the system cannot tell.
uint64_t pass_processor_count();

// True for the limited tier. PARLIVO_TEST_DEVICE_TIER, when set, decides alone ("limited" in any
// letter case is limited, anything else capable). Evaluated afresh on every call.
bool is_limited_device();
bool is_limited_device(const DeviceProbe& probe);

}  // namespace parlivo::engine
