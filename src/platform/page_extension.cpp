/*
 * Puts the events module on disk and points a web context at its folder. load_page_extension calls
 * install_page_extension first and configures the context only if that succeeds; on failure no
 * page reports the module ready, so events keep going out as scripts.
 */
#include "platform/page_extension.h"

#include "base/log.h"
#include "base/os_error.h"

#include <webkit2/webkit2.h>

#include <format>
#include <system_error>

namespace parlivo::platform {
namespace fs = std::filesystem;
namespace {

constexpr RuntimeLibrary PAGE_EXTENSION{.file_name = "libparlivo-page-events.so",
                                        .stamp_name = "libparlivo-page-events.stamp",
                                        .shown_name = "libparlivo-page-events.so",
                                        .subject = "módulo das páginas"};

}  // namespace

std::expected<fs::path, std::string> install_page_extension() {
  auto runtime = runtime_folder(PAGE_EXTENSION.subject);
  if (!runtime) return std::unexpected(runtime.error());
  const fs::path folder = *runtime / "webkit";
  // A folder that already exists is not an error, so repeated starts pass through here.
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(std::format("Não foi possível criar a pasta {}: {}", folder.string(), os_error_text(error.value())));
  auto installed = install_runtime_copy(folder, PAGE_EXTENSION, page_extension_image());
  if (!installed) return std::unexpected(installed.error());
  if (installed->written) log::core().info("módulo das páginas gravado em {}", installed->path.string());
  return folder;
}

void load_page_extension(WebKitWebContext* context, const std::string& token) {
  auto folder = install_page_extension();
  if (!folder) {
    log::core().warn("eventos das páginas por script: {}", folder.error());
    return;
  }
  // WebKit reads both settings when it launches a web process, so this must run before the context
  // loads its first page.
  webkit_web_context_set_web_extensions_directory(context, folder->c_str());
  // Must be a string variant: the module checks for that type and connects nothing otherwise.
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(token.c_str()));
}

}  // namespace parlivo::platform
