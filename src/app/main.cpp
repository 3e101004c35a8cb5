#include "app/run.h"
#include "app/selfbench.h"
#include "base/log.h"
#include "updater/updater.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {
constexpr int MMAP_THRESHOLD_BYTES = 1 << 20;
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // The audio worker may still be releasing the microphone: end without tearing it down.
  if (std::ranges::find(args, "--audio-selfbench") != args.end()) parlivo::log::exit_process(parlivo::run_audio_selfbench(args));
  // No window, no logger: the updater runs a downloaded program this way to see that it works.
  if (std::ranges::find(args, "--version") != args.end()) {
    const std::string answer = parlivo::updater::version_answer(parlivo::updater::CURRENT_VERSION) + "\n";
    return std::fputs(answer.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
  }
  args.clear();
  // The allocator otherwise raises its mapping threshold to the largest buffer a pass ever freed,
  // and the passes' multi-megabyte buffers then come from heaps that fragment: each dictation
  // left about 25 MiB more resident. A fixed threshold gives such buffers back when freed.
  mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD_BYTES);
  parlivo::run();
}
