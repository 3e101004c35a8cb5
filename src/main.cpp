/*
 * Runs the audio self-benchmark when its flag is among the arguments, otherwise the application
 * itself.
 */
#include "run.h"
#include "selfbench.h"

#include <algorithm>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (std::ranges::find(args, "--audio-selfbench") != args.end()) return parlivo::run_audio_selfbench(args);
  args.clear();
  parlivo::run();
}
