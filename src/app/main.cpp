#include "app/run.h"
#include "app/selfbench.h"
#include "base/log.h"

#include <algorithm>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // The audio worker may still be releasing the microphone: end without tearing it down.
  if (std::ranges::find(args, "--audio-selfbench") != args.end()) parlivo::log::exit_process(parlivo::run_audio_selfbench(args));
  args.clear();
  parlivo::run();
}
