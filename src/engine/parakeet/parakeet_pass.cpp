#include "engine/parakeet/parakeet_pass.h"

namespace parlivo::engine {

std::expected<std::string, std::string> run_parakeet_final_pass(const std::filesystem::path&, std::span<const float>) {
  return std::unexpected("Falha ao carregar o Parakeet: o executor Parakeet ainda não foi construído");
}

void unload_parakeet_slot() {}

}  // namespace parlivo::engine
