/*
 * Keeps the fixed table of speech models and turns it into catalogue entries and JSON. Each
 * catalogue is built anew: the host settings are read from the environment, then every table row
 * becomes an entry that owns its strings, with its download address and description completed from
 * those settings. Entries leave here with their download and recommendation flags unset, and
 * callers fill them in on their own copy. The language helpers decide which entries suit a
 * language from the entry's scope, not from its language code.
 */
#include "engine/catalog.h"

#include <array>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace parlivo::engine {

namespace {

// An empty variable counts as unset, so exporting it as "" gives the fallback and not an address
// with a hole in it. The value is returned as a copy because the environment owns the text
// `getenv` points to.
std::string setting(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value && *value ? value : fallback;
}

}  // namespace

// Nothing is cached: a changed variable shows up in the next call, while entries built earlier
// keep their old addresses.
ModelHost model_host() {
  return {
      .base_url = setting("PARLIVO_MODEL_HOST", "https://huggingface.co"),
      .whisper_repo = setting("PARLIVO_WHISPER_REPO", "ggerganov/whisper.cpp"),
      .parakeet_repo = setting("PARLIVO_PARAKEET_REPO", "morvenit/parakeet-0.6b-onnx"),
      .fluid_repo = setting("PARLIVO_FLUID_REPO", "morvenit/zivar-adoraz-eri"),
  };
}

// Adds the one slash between the parts, so `base_url` must not end in a slash and `repo` must not
// begin with one.
std::string repository_url(const ModelHost& host, const std::string& repo) { return host.base_url + "/" + repo; }

namespace {

// Where a model's download address points on the model host.
enum class Source {
  WhisperFile,     // a file of the Whisper repository
  ParakeetFolder,  // a folder of the Parakeet repository
  FluidRepository  // the Fluid Speech Pro repository itself
};

// One catalogue model as written here; the Fluid Speech Pro text names its repository where it says "{repository}".
struct CatalogRow {
  // A label for the entry, not a filter: `whisper-small` says "pt" here, yet its scope is `Any`,
  // so `serves_language` accepts it for every language.
  std::string_view language_code;
  // The field that `serves_language` goes by; a row marked `English` is refused for every other
  // language group.
  Scope scope;
  Family family;
  std::string_view model_id;
  std::string_view display_name;
  std::string_view precision_tag;
  std::string_view description;
  std::string_view disadvantages;
  Source source;
  // For Whisper rows the file's name, for Parakeet rows the package's folder name, which equals
  // `model_id` in those rows. It also ends the download address, except for a `FluidRepository`
  // row.
  std::string_view filename;
  // A plain number beside texts that state the size in words: 1600 here goes with "1,6 GB" in the
  // Turbo row's disadvantages. Change both together.
  uint64_t approximate_size_mb;
  std::string_view ram_usage;
  std::string_view speed_rating;
};

// Must match the mark in the row's text letter for letter; a misspelt mark would reach the user as
// it stands.
constexpr std::string_view REPOSITORY_MARK = "{repository}";

// The nine models in display order.
constexpr std::array<CatalogRow, 9> CATALOG_ROWS{{
    {.language_code = "pt",
     .scope = Scope::Any,
     .family = Family::Whisper,
     .model_id = "whisper-large-v3-turbo",
     .display_name = "Whisper Large v3 Turbo",
     .precision_tag = "Multilíngue",
     .description = "A melhor pontuação e o melhor português, e também cobre outras línguas.",
     .disadvantages = "Cerca de 1,6 GB e mais lento que o Small. Numa máquina com pouca memória o Small responde melhor.",
     .source = Source::WhisperFile,
     .filename = "ggml-large-v3-turbo.bin",
     .approximate_size_mb = 1600,
     .ram_usage = "~1,5 GB RAM",
     .speed_rating = "Recomendado para português e para várias línguas numa máquina folgada."},
    {.language_code = "pt",
     .scope = Scope::Any,
     .family = Family::Whisper,
     .model_id = "whisper-small",
     .display_name = "Whisper Small",
     .precision_tag = "Multilíngue",
     .description = "Português e outras línguas num arquivo bem menor que o Turbo.",
     .disadvantages = "Erra mais acentuação e pontuação do que o Turbo.",
     .source = Source::WhisperFile,
     .filename = "ggml-small.bin",
     .approximate_size_mb = 466,
     .ram_usage = "~800 MB RAM",
     .speed_rating = "Recomendado para português e para várias línguas quando a memória é curta."},
    {.language_code = "en",
     .scope = Scope::English,
     .family = Family::Whisper,
     .model_id = "whisper-small-en",
     .display_name = "Whisper Small inglês",
     .precision_tag = "Inglês",
     .description = "Mais fiel que o Base no inglês e ainda rápido na GPU do Mac.",
     .disadvantages = "O arquivo é maior que o Base. Em frases muito curtas ainda pode aparecer uma palavra a mais.",
     .source = Source::WhisperFile,
     .filename = "ggml-small.en.bin",
     .approximate_size_mb = 466,
     .ram_usage = "~1 GB RAM",
     .speed_rating = "Recomendado para inglês numa máquina folgada: precisão e velocidade na GPU."},
    {.language_code = "en",
     .scope = Scope::English,
     .family = Family::Whisper,
     .model_id = "whisper-base-en",
     .display_name = "Whisper Base inglês",
     .precision_tag = "Inglês",
     .description = "O mais leve e o mais rápido. Cabe numa máquina com pouca memória.",
     .disadvantages = "Erra mais palavras e, em trechos curtos, pode inventar uma frase.",
     .source = Source::WhisperFile,
     .filename = "ggml-base.en.bin",
     .approximate_size_mb = 148,
     .ram_usage = "~350 MB RAM",
     .speed_rating = "Recomendado para inglês quando a memória ou a CPU é curta."},
    {.language_code = "multi",
     .scope = Scope::Any,
     .family = Family::Whisper,
     .model_id = "whisper-base",
     .display_name = "Whisper Base",
     .precision_tag = "Multilíngue",
     .description = "Multilíngue e leve.",
     .disadvantages = "Bem menos fiel que o Small. Serve como reserva.",
     .source = Source::WhisperFile,
     .filename = "ggml-base.bin",
     .approximate_size_mb = 148,
     .ram_usage = "~350 MB RAM",
     .speed_rating = "Reserva leve para várias línguas."},
    {.language_code = "multi",
     .scope = Scope::Any,
     .family = Family::Whisper,
     .model_id = "whisper-tiny",
     .display_name = "Whisper Tiny",
     .precision_tag = "Ao vivo",
     .description = "O texto que aparece enquanto você fala usa um modelo deste tamanho.",
     .disadvantages = "Não serve como texto final: erra demais.",
     .source = Source::WhisperFile,
     .filename = "ggml-tiny.bin",
     .approximate_size_mb = 75,
     .ram_usage = "~200 MB RAM",
     .speed_rating = "Só para a linha ao vivo."},
    {.language_code = "en",
     .scope = Scope::English,
     .family = Family::Parakeet,
     .model_id = "parakeet-ctc-0.6b",
     .display_name = "Parakeet CTC 0.6B inglês",
     .precision_tag = "Inglês",
     .description = "Modelo de inglês da NVIDIA, com pontuação, forte em ditado contínuo.",
     .disadvantages = "Cerca de 2,4 GB. O Whisper usa a GPU do Mac; este Parakeet usa o processador. A linha ao vivo "
                      "continua num Whisper leve, quando houver um baixado.",
     .source = Source::ParakeetFolder,
     .filename = "parakeet-ctc-0.6b",
     .approximate_size_mb = 2366,
     .ram_usage = "~2,5 GB RAM",
     .speed_rating = "Disponível para inglês longo. A escolha automática prefere o Whisper na GPU."},
    {.language_code = "multi",
     .scope = Scope::Any,
     .family = Family::Parakeet,
     .model_id = "parakeet-tdt-0.6b-v3",
     .display_name = "Parakeet TDT 0.6B v3",
     .precision_tag = "Cerca de 25 línguas",
     .description = "Um modelo para cerca de 25 línguas, inclusive português e inglês, e detecta a língua.",
     .disadvantages = "Cerca de 2,4 GB. A pontuação fica atrás do Whisper Large v3 Turbo, e ele usa o processador "
                      "enquanto o Whisper usa a GPU do Mac.",
     .source = Source::ParakeetFolder,
     .filename = "parakeet-tdt-0.6b-v3",
     .approximate_size_mb = 2434,
     .ram_usage = "~2,5 GB RAM",
     .speed_rating = "Disponível para várias línguas. A escolha automática prefere o Whisper na GPU."},
    {.language_code = "multi",
     .scope = Scope::Any,
     .family = Family::Parakeet,
     .model_id = "zivar-adoraz-eri",
     .display_name = "Fluid Speech Pro",
     .precision_tag = "Cerca de 25 línguas",
     .description = "O Fluid Speech Pro ({repository}) em ONNX. Mais fiel que o Parakeet TDT v3, também no ruído, e "
                    "cobre as mesmas cerca de 25 línguas.",
     .disadvantages = "Cerca de 2,5 GB. Usa o processador, como os outros Parakeet. A linha ao vivo continua num "
                      "Whisper leve, quando houver um baixado.",
     .source = Source::FluidRepository,
     .filename = "zivar-adoraz-eri",
     .approximate_size_mb = 2545,
     .ram_usage = "~2,6 GB RAM",
     .speed_rating = "Disponível para várias línguas. A escolha automática prefere o Whisper na GPU."},
}};

// The address depends on the kind of source: a Whisper row leads to the file itself, a Parakeet
// row to a folder's page, and the third kind to the repository's front page.
std::string download_address(const ModelHost& host, Source source, std::string_view filename) {
  switch (source) {
    // On Hugging Face "resolve" serves the file's content, while "tree" in the next case shows a
    // folder listing. For `ggml-small.bin` the address ends in "/resolve/main/ggml-small.bin".
    case Source::WhisperFile: return repository_url(host, host.whisper_repo) + "/resolve/main/" + std::string(filename);
    case Source::ParakeetFolder: return repository_url(host, host.parakeet_repo) + "/tree/main/" + std::string(filename);
    // The file name plays no part here, because the whole repository is the package.
    case Source::FluidRepository: return repository_url(host, host.fluid_repo);
  }
  // Every `Source` returns above. Getting here is undefined behaviour, so a new `Source` needs its
  // own case first.
  std::unreachable();
}

// Runs for every row, and text without the mark passes through unchanged. With `fluid_repo` set to
// "a/b", "({repository})" becomes "(a/b)".
std::string description_text(const ModelHost& host, std::string_view text) {
  std::string description(text);
  // Only the first mark is replaced, so a text that names the repository twice would keep the
  // second mark.
  if (const size_t mark = description.find(REPOSITORY_MARK); mark != std::string::npos)
    description.replace(mark, REPOSITORY_MARK.size(), host.fluid_repo);
  return description;
}

// Copies the row's views into strings, so an entry does not depend on the table. The last three
// fields are not catalogue facts: they depend on the disk, the device and the language, and start
// empty.
ModelCatalogEntry catalog_entry(const ModelHost& host, const CatalogRow& row) {
  return {
      .language_code = std::string(row.language_code),
      .scope = row.scope,
      .family = row.family,
      .model_id = std::string(row.model_id),
      .display_name = std::string(row.display_name),
      .precision_tag = std::string(row.precision_tag),
      .description = description_text(host, row.description),
      .disadvantages = std::string(row.disadvantages),
      .download_url = download_address(host, row.source, row.filename),
      .filename = std::string(row.filename),
      .approximate_size_mb = row.approximate_size_mb,
      .ram_usage = std::string(row.ram_usage),
      .speed_rating = std::string(row.speed_rating),
      .is_downloaded = false,
      .is_recommended = false,
      .recommended_for = {},
  };
}

}  // namespace

// Returns a new vector each time, in the table's order, so callers may mark, change or move
// entries without affecting one another.
std::vector<ModelCatalogEntry> model_catalog() {
  // Read once before the loop, so all entries of one catalogue point at the same host.
  const ModelHost host = model_host();
  std::vector<ModelCatalogEntry> catalog;
  catalog.reserve(CATALOG_ROWS.size());
  for (const CatalogRow& row : CATALOG_ROWS) catalog.push_back(catalog_entry(host, row));
  return catalog;
}

// Reduces a language code to the group that model choice works with. "en-US" and "en_GB" are cut
// to "en" and give `English`; "pt-BR" is cut to "pt" and gives `Other`. The comparison minds case,
// so "EN" is `Other` too.
LanguageGroup normalize_language(std::string_view language) {
  // Without a separator the search gives `npos`, and `substr` then keeps the whole code.
  const std::string_view base = language.substr(0, language.find_first_of("_-"));
  // Covers an empty code, a single letter and a code that starts with a separator, such as "-en",
  // whose base is empty.
  if (base.size() < 2) return LanguageGroup::Other;
  // A prefix test, so "english" and any other base beginning with "en" count as English.
  if (base.starts_with("en")) return LanguageGroup::English;
  if (base.starts_with(MULTILINGUAL)) return LanguageGroup::Multilingual;
  return LanguageGroup::Other;
}

// An `English` entry needs a language known to be English: `whisper-base-en` serves "en-GB", but
// neither "pt" nor the multilingual setting, where the speech could be in another language.
bool serves_language(const ModelCatalogEntry& entry, std::string_view language) {
  return entry.scope == Scope::Any || normalize_language(language) == LanguageGroup::English;
}

// The description goes out under two keys, "description" and "advantages", always with the same
// text. Scope and family are written as names from their tables, and the ordered JSON type keeps
// the keys in the order given here.
nlohmann::ordered_json model_catalog_entry_json(const ModelCatalogEntry& entry) {
  return {
      {"language_code", entry.language_code},
      {"scope", name_of<Scope>(SCOPE_NAMES, entry.scope)},
      {"family", name_of<Family>(FAMILY_NAMES, entry.family)},
      {"model_id", entry.model_id},
      {"display_name", entry.display_name},
      {"precision_tag", entry.precision_tag},
      {"description", entry.description},
      {"advantages", entry.description},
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

// An empty list gives [] and not null. The strings are not checked here: text from the environment
// may still be invalid UTF-8, and whoever dumps the result decides how that is handled.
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

// Uses the same settings as the single entry. The replacement matters more here, since one bad
// byte in a repository path would otherwise cost the caller the whole list.
std::string serialize_model_catalog(const std::vector<ModelCatalogEntry>& entries) {
  return model_catalog_json(entries).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace parlivo::engine
