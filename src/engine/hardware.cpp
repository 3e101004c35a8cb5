/*
 * Sorts the machine into limited or capable and counts the processors a pass may use. The tier
 * test takes its numbers through a DeviceProbe, so the same rules run on the real system or on
 * answers handed in, and an environment variable can settle the tier before the probe is asked.
 * Unknown memory counts as capable, while an unknown processor count is taken as four.
 */
#include "engine/hardware.h"

#include "base/log.h"
#include "base/text_util.h"

#include <sched.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdlib>

namespace parlivo::engine {

namespace {

constexpr uint64_t GIB = uint64_t{1} << 30;

std::optional<uint64_t> system_memory_bytes() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return std::nullopt;
  // totalram is counted in units of mem_unit bytes; a unit of 0 is read as 1 so the product does
  // not become 0.
  const uint64_t unit = info.mem_unit ? info.mem_unit : 1;
  return static_cast<uint64_t>(info.totalram) * unit;
}

uint64_t system_processor_count() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<uint64_t>(count) : 0;
}

}  // namespace

uint64_t usable_processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<uint64_t>(CPU_COUNT(&set));
}

uint64_t pass_processor_count() {
  const uint64_t online = system_processor_count();
  const uint64_t usable = usable_processor_count();
  // With 8 online and 2 usable the answer is 2; if either count is 0 (unknown) the other one
  // stands.
  return usable != 0 && (online == 0 || usable < online) ? usable : online;
}

DeviceProbe system_device_probe() { return {.memory_bytes = system_memory_bytes, .processor_count = system_processor_count}; }

bool is_limited_device() { return is_limited_device(system_device_probe()); }

bool is_limited_device(const DeviceProbe& probe) {
  if (const char* forced = std::getenv("PARLIVO_TEST_DEVICE_TIER"); forced && is_valid_utf8(forced))
    return equals_ascii_case_insensitive(forced, "limited");

  const std::optional<uint64_t> memory = probe.memory_bytes();
  if (!memory) {
    log::hardware().debug("Memória física desconhecida; tratando como máquina capaz.");
    return false;
  }
  uint64_t processors = probe.processor_count();
  if (processors == 0) processors = 4;
  // Both bounds are inclusive: 10 GiB is limited with 4 processors and capable with 6.
  const bool limited = *memory <= 8 * GIB || (*memory <= 12 * GIB && processors <= 4);
  if (limited)
    log::hardware().info("Hardware limitado detectado (~{:.1f} GB RAM, {} CPUs).",
                         static_cast<double>(*memory) / static_cast<double>(GIB), processors);
  return limited;
}

}  // namespace parlivo::engine
