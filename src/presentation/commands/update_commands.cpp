/*
 * Carries out the pages' update commands: check for a release, install it, and open its web page.
 * Checking and installing turn the updater's result into the same JSON status or error, while
 * opening the page answers null on success. Each call reads the updater settings afresh from the
 * shared state.
 */
#include "core/config.h"
#include "core/page_port.h"
#include "core/presenter.h"
#include "presentation/commands/command_bodies.h"
#include "presentation/commands/window_commands.h"
#include "presentation/page_notifier.h"
#include "updater/updater.h"

namespace parlivo::commands {

namespace {

using json = nlohmann::ordered_json;

// The shared answer of the two update commands.
CommandResult respond_update_status(const std::expected<updater::UpdateStatus, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return update_status_json(*result);
}

}  // namespace

CommandResult check_for_update(const CommandContext& context, bool force) {
  auto status = updater::check_updates(force, updater_settings(*context.state));
  // Only a successful check touches the entry; after a failed one it keeps what it showed before.
  if (status) context.state->presenter->show_update_entry(updater::update_entry_text(*status));
  return respond_update_status(status);
}

CommandResult install_update(const CommandContext& context) {
  return respond_update_status(
      updater::download_and_install_update(context.app, *context.state->pages, updater_settings(*context.state)));
}

CommandResult open_release_page(const CommandContext& context) {
  auto status = updater::check_updates(false, updater_settings(*context.state));
  // Without a status there is no release address, so the check's error is the answer.
  if (!status) return std::unexpected(status.error());
  if (auto opened = open_external_link(status->release_url); !opened) return std::unexpected(opened.error());
  return json(nullptr);
}

}  // namespace parlivo::commands
