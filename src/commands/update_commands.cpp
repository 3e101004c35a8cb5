/*
 * Runs the page commands that check for an update, install it and open its release page. Each one
 * asks the updater first and hands an error text on unchanged; success is answered with the status
 * as JSON, or with null once the page is open. The release address passes a check for https and a
 * host before the desktop gets it.
 */
#include "commands/command_bodies.h"
#include "updater/updater.h"

#include <gio/gio.h>

#include <memory>

namespace parlivo::commands {

namespace {

using json = nlohmann::ordered_json;

// The shared answer of the two update commands.
CommandResult respond_update_status(const std::expected<updater::UpdateStatus, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return updater::update_status_json(*result);
}

// Opens an https link with the desktop's default handler; no shell ever reads it.
std::expected<void, std::string> open_external_link(const std::string& url) {
  constexpr std::string_view FAILURE = "Não foi possível abrir o link: ";
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr), g_uri_unref);
  const bool https = uri && g_ascii_strcasecmp(g_uri_get_scheme(uri.get()), "https") == 0 && g_uri_get_host(uri.get()) &&
                     *g_uri_get_host(uri.get());
  if (!https) return std::unexpected(std::string(FAILURE) + "só endereços https são abertos");
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    // The message is copied before g_clear_error frees it.
    std::string text = std::string(FAILURE) + (error ? error->message : "erro desconhecido");
    g_clear_error(&error);
    return std::unexpected(text);
  }
  return {};
}

}  // namespace

CommandResult check_for_update(const CommandContext&, bool force) {
  auto status = updater::check_updates(force);
  // A failed check leaves the menu item as it was.
  if (status) updater::refresh_update_menu_item(*status);
  return respond_update_status(status);
}

CommandResult install_update(const CommandContext& context) {
  return respond_update_status(updater::download_and_install_update(context.app));
}

CommandResult open_release_page(const CommandContext&) {
  // The address comes from the updater's status, not from the page, so a failed check means that
  // nothing is opened.
  auto status = updater::check_updates(false);
  if (!status) return std::unexpected(status.error());
  if (auto opened = open_external_link(status->release_url); !opened) return std::unexpected(opened.error());
  return json(nullptr);
}

}  // namespace parlivo::commands
