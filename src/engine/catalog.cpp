#include "engine/catalog.h"

#include <cstdlib>

namespace parlivo::engine {

namespace {

std::string setting(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value && *value ? value : fallback;
}

}  // namespace

ModelHost model_host() {
  return {
      .base_url = setting("PARLIVO_MODEL_HOST", "https://huggingface.co"),
      .whisper_repo = setting("PARLIVO_WHISPER_REPO", "ggerganov/whisper.cpp"),
      .parakeet_repo = setting("PARLIVO_PARAKEET_REPO", "morvenit/parakeet-0.6b-onnx"),
      .fluid_repo = setting("PARLIVO_FLUID_REPO", "morvenit/zivar-adoraz-eri"),
  };
}

std::string repository_url(const ModelHost& host, const std::string& repo) { return host.base_url + "/" + repo; }

ModelCatalogEntry new_catalog_entry(std::string language_code, std::string scope, std::string family,
                                    std::string model_id, std::string display_name, std::string precision_tag,
                                    std::string description, std::string disadvantages, std::string download_url,
                                    std::string filename, uint64_t approximate_size_mb, std::string ram_usage,
                                    std::string speed_rating) {
  ModelCatalogEntry entry;
  entry.language_code = std::move(language_code);
  entry.scope = std::move(scope);
  entry.family = std::move(family);
  entry.model_id = std::move(model_id);
  entry.display_name = std::move(display_name);
  entry.precision_tag = std::move(precision_tag);
  entry.advantages = description;
  entry.description = std::move(description);
  entry.disadvantages = std::move(disadvantages);
  entry.download_url = std::move(download_url);
  entry.filename = std::move(filename);
  entry.approximate_size_mb = approximate_size_mb;
  entry.ram_usage = std::move(ram_usage);
  entry.speed_rating = std::move(speed_rating);
  return entry;
}

std::vector<ModelCatalogEntry> model_catalog() {
  const ModelHost host = model_host();
  const std::string whisper = repository_url(host, host.whisper_repo) + "/resolve/main/";
  const std::string parakeet = repository_url(host, host.parakeet_repo) + "/tree/main/";
  const std::string fluid = repository_url(host, host.fluid_repo);

  std::vector<ModelCatalogEntry> catalog;
  catalog.reserve(9);
  catalog.push_back(new_catalog_entry(
      "pt", "any", "Whisper", "whisper-large-v3-turbo", "Whisper Large v3 Turbo", "Multilíngue",
      "A melhor pontuação e o melhor português, e também cobre outras línguas.",
      "Cerca de 1,6 GB e mais lento que o Small. Numa máquina com pouca memória o Small responde melhor.",
      whisper + "ggml-large-v3-turbo.bin", "ggml-large-v3-turbo.bin", 1600, "~1,5 GB RAM",
      "Recomendado para português e para várias línguas numa máquina folgada."));
  catalog.push_back(new_catalog_entry(
      "pt", "any", "Whisper", "whisper-small", "Whisper Small", "Multilíngue",
      "Português e outras línguas num arquivo bem menor que o Turbo.",
      "Erra mais acentuação e pontuação do que o Turbo.", whisper + "ggml-small.bin", "ggml-small.bin", 466,
      "~800 MB RAM", "Recomendado para português e para várias línguas quando a memória é curta."));
  catalog.push_back(new_catalog_entry(
      "en", "en", "Whisper", "whisper-small-en", "Whisper Small inglês", "Inglês",
      "Mais fiel que o Base no inglês e ainda rápido na GPU do Mac.",
      "O arquivo é maior que o Base. Em frases muito curtas ainda pode aparecer uma palavra a mais.",
      whisper + "ggml-small.en.bin", "ggml-small.en.bin", 466, "~1 GB RAM",
      "Recomendado para inglês numa máquina folgada: precisão e velocidade na GPU."));
  catalog.push_back(new_catalog_entry(
      "en", "en", "Whisper", "whisper-base-en", "Whisper Base inglês", "Inglês",
      "O mais leve e o mais rápido. Cabe numa máquina com pouca memória.",
      "Erra mais palavras e, em trechos curtos, pode inventar uma frase.", whisper + "ggml-base.en.bin",
      "ggml-base.en.bin", 148, "~350 MB RAM", "Recomendado para inglês quando a memória ou a CPU é curta."));
  catalog.push_back(new_catalog_entry("multi", "any", "Whisper", "whisper-base", "Whisper Base", "Multilíngue",
                                      "Multilíngue e leve.", "Bem menos fiel que o Small. Serve como reserva.",
                                      whisper + "ggml-base.bin", "ggml-base.bin", 148, "~350 MB RAM",
                                      "Reserva leve para várias línguas."));
  catalog.push_back(new_catalog_entry("multi", "any", "Whisper", "whisper-tiny", "Whisper Tiny", "Ao vivo",
                                      "O texto que aparece enquanto você fala usa um modelo deste tamanho.",
                                      "Não serve como texto final: erra demais.", whisper + "ggml-tiny.bin",
                                      "ggml-tiny.bin", 75, "~200 MB RAM", "Só para a linha ao vivo."));
  catalog.push_back(new_catalog_entry(
      "en", "en", "Parakeet", "parakeet-ctc-0.6b", "Parakeet CTC 0.6B inglês", "Inglês",
      "Modelo de inglês da NVIDIA, com pontuação, forte em ditado contínuo.",
      "Cerca de 2,4 GB. O Whisper usa a GPU do Mac; este Parakeet usa o processador. A linha ao vivo continua "
      "num Whisper leve, quando houver um baixado.",
      parakeet + "parakeet-ctc-0.6b", "parakeet-ctc-0.6b", 2366, "~2,5 GB RAM",
      "Disponível para inglês longo. A escolha automática prefere o Whisper na GPU."));
  catalog.push_back(new_catalog_entry(
      "multi", "any", "Parakeet", "parakeet-tdt-0.6b-v3", "Parakeet TDT 0.6B v3", "Cerca de 25 línguas",
      "Um modelo para cerca de 25 línguas, inclusive português e inglês, e detecta a língua.",
      "Cerca de 2,4 GB. A pontuação fica atrás do Whisper Large v3 Turbo, e ele usa o processador enquanto o "
      "Whisper usa a GPU do Mac.",
      parakeet + "parakeet-tdt-0.6b-v3", "parakeet-tdt-0.6b-v3", 2434, "~2,5 GB RAM",
      "Disponível para várias línguas. A escolha automática prefere o Whisper na GPU."));
  catalog.push_back(new_catalog_entry(
      "multi", "any", "Parakeet", "zivar-adoraz-eri", "Fluid Speech Pro", "Cerca de 25 línguas",
      "O Fluid Speech Pro (" + host.fluid_repo +
          ") em ONNX. Mais fiel que o Parakeet TDT v3, também no ruído, e cobre as mesmas cerca de 25 línguas.",
      "Cerca de 2,5 GB. Usa o processador, como os outros Parakeet. A linha ao vivo continua num Whisper leve, "
      "quando houver um baixado.",
      fluid, "zivar-adoraz-eri", 2545, "~2,6 GB RAM",
      "Disponível para várias línguas. A escolha automática prefere o Whisper na GPU."));
  return catalog;
}

nlohmann::ordered_json model_catalog_entry_json(const ModelCatalogEntry& entry) {
  return {
      {"language_code", entry.language_code},
      {"scope", entry.scope},
      {"family", entry.family},
      {"model_id", entry.model_id},
      {"display_name", entry.display_name},
      {"precision_tag", entry.precision_tag},
      {"description", entry.description},
      {"advantages", entry.advantages},
      {"disadvantages", entry.disadvantages},
      {"download_url", entry.download_url},
      {"filename", entry.filename},
      {"approximate_size_mb", entry.approximate_size_mb},
      {"ram_usage", entry.ram_usage},
      {"speed_rating", entry.speed_rating},
      {"is_downloaded", entry.is_downloaded},
      {"is_recommended", entry.is_recommended},
      {"recommended_for", entry.recommended_for},
  };
}

nlohmann::ordered_json model_catalog_json(const std::vector<ModelCatalogEntry>& entries) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& entry : entries) list.push_back(model_catalog_entry_json(entry));
  return list;
}

// Texts from the environment (the repository path) may hold invalid UTF-8; it is written as
// U+FFFD instead of failing the whole answer.
std::string serialize_model_catalog_entry(const ModelCatalogEntry& entry) {
  return model_catalog_entry_json(entry).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string serialize_model_catalog(const std::vector<ModelCatalogEntry>& entries) {
  return model_catalog_json(entries).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace parlivo::engine
