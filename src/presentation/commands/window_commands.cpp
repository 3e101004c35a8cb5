// Small command bodies: restart, dictation from a command, the key test's observe mode, the
// paste test, the version, the models folder, and web links.

#include "presentation/commands/window_commands.h"

#include "base/file_io.h"
#include "base/known_folders.h"
#include "base/log.h"
#include "core/dictation.h"
#include "core/dictation_services.h"
#include "presentation/commands/command_bodies.h"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace parlivo::commands {
namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view PASTE_PROBE_TEXT = "Teste de colar do Parlivo.";
constexpr std::string_view PASTE_PROBE_ANSWER = "A frase de teste foi copiada e o atalho de colar foi enviado.";
constexpr std::string_view LINK_FAILURE = "Não foi possível abrir o link: ";
constexpr std::string_view ONLY_HTTPS = "só endereços https são abertos";
// The kernel resolves this link to the running executable, so a restart depends on neither the
// working directory nor the name the program was started with.
constexpr const char* RUNNING_EXECUTABLE = "/proc/self/exe";

// This process's own arguments, the program name first.
std::vector<std::string> own_arguments() {
  // Linux ends each argument with a NUL. "app\0-x\0" gives "app", then "-x", and the loop stops on
  // the empty rest; an empty argument in the middle is kept. An unreadable file gives an empty
  // list, which start_again handles.
  std::vector<std::string> arguments;
  auto content = read_whole_file("/proc/self/cmdline");
  if (!content) return arguments;
  std::string_view rest = *content;
  while (!rest.empty()) {
    const size_t end = rest.find('\0');
    arguments.emplace_back(rest.substr(0, end));
    // Needed for a last piece without a NUL: npos + 1 wraps to 0, so nothing would be removed and
    // the loop would never end.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return arguments;
}

// Starts the running executable again with the same arguments, by argument vector.
std::expected<void, std::string> start_again() {
  std::vector<std::string> arguments = own_arguments();
  if (arguments.empty()) arguments.emplace_back(RUNNING_EXECUTABLE);
  std::vector<char*> argv;
  // With G_SPAWN_FILE_AND_ARGV_ZERO the first element is the file to run and the rest is the new
  // process's argv. Arguments {"app", "-x"} become {"/proc/self/exe", "app", "-x", null}. The
  // pointers lead into `arguments`, which must not change until the spawn call returns.
  argv.push_back(const_cast<char*>(RUNNING_EXECUTABLE));
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  if (g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_FILE_AND_ARGV_ZERO, nullptr, nullptr, nullptr, &error)) return {};
  // Copied first, because freeing the error frees its message too.
  std::string message = error->message;
  g_error_free(error);
  return std::unexpected(message);
}

bool is_https_address(std::string_view url) {
  // Blanks and control characters never belong to an address the page means.
  if (std::ranges::any_of(url, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; })) return false;
  const std::string text(url);
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr), g_uri_unref);
  if (!uri) return false;
  const char* host = g_uri_get_host(uri.get());
  return g_ascii_strcasecmp(g_uri_get_scheme(uri.get()), "https") == 0 && host && *host;
}

}  // namespace

std::expected<void, std::string> open_external_link(std::string_view url) {
  if (!is_https_address(url)) return std::unexpected(std::string(LINK_FAILURE) + std::string(ONLY_HTTPS));
  // GLib needs a NUL-terminated string, which a string_view does not promise.
  const std::string text(url);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
  std::string failure = std::string(LINK_FAILURE) + error->message;
  g_error_free(error);
  return std::unexpected(failure);
}

CommandResult relaunch_app(const CommandContext&) {
  // The new process is started before this one exits, so a failed start leaves the application
  // running and the page gets the reason. On success the process ends without an answer.
  if (auto started = start_again(); !started) return std::unexpected("Não foi possível reiniciar o Parlivo: " + started.error());
  log::exit_process(0);
}

CommandResult trigger_dictation(const CommandContext& context) {
  toggle_dictation(context.app, context.state);
  return json(nullptr);
}

CommandResult set_hotkey_observe(const CommandContext& context, bool on) {
  context.state->hotkey_observe->store(on);
  return json(nullptr);
}

CommandResult paste_probe(const CommandContext& context) {
  if (auto pasted = context.state->services->paste_text(*context.app, PASTE_PROBE_TEXT, {}); !pasted)
    return std::unexpected(pasted.error().text);
  return json(std::string(PASTE_PROBE_ANSWER));
}

CommandResult get_app_version(const CommandContext&) { return json(std::string(PARLIVO_VERSION)); }

// The models folder as the settings page names it: a folder inside the home folder from "~",
// and a "/" at the end.
CommandResult get_models_folder(const CommandContext& context) {
  std::string shown = context.state->speech_engine.models_dir.lexically_normal().string();
  if (const auto home = profile_dir()) {
    std::string prefix = home->lexically_normal().string();
    while (prefix.size() > 1 && prefix.ends_with('/')) prefix.pop_back();
    // The character after the prefix must be a separator. With home "/home/u", "/home/u/m" becomes
    // "~/m", but "/home/u2/m" stays whole. A home of "/" is never shortened.
    if (prefix != "/" && shown.starts_with(prefix) && (shown.size() == prefix.size() || shown[prefix.size()] == '/'))
      shown = "~" + shown.substr(prefix.size());
  }
  // The path may already end in a slash after normalization, so one is added only when absent.
  if (!shown.ends_with('/')) shown += '/';
  return json(shown);
}

}  // namespace parlivo::commands
