#pragma once

#include <string>
#include <vector>

namespace parlivo {

// The console audio self-bench; returns the process exit status.
int run_audio_selfbench(const std::vector<std::string>& args);

}  // namespace parlivo
