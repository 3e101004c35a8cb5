#pragma once
// The command bodies that live outside the dispatcher, one function per command, each called
// from its row of the command table once the arguments are read.
//
// Threads: a body of an in-place command runs on the main thread; a body of a pool command runs
// on a worker of the blocking pool and reaches windows only through posted closures.

#include "presentation/commands/arguments.h"
#include "presentation/commands/command_request.h"

#include <optional>
#include <string>
#include <vector>

namespace parlivo::commands {

// Setup status, onboarding and setup, permissions, capture test, model files, window and link
// commands (onboarding_commands, permission_commands, capture_test, model_file_commands and
// window_commands .cpp).
CommandResult paste_probe(const CommandContext& context);
CommandResult relaunch_app(const CommandContext& context);
CommandResult get_app_version(const CommandContext& context);
// The models folder as the settings page names it, e.g. "~/.parlivo/models/".
CommandResult get_models_folder(const CommandContext& context);
// Also restarts a stopped key listener and refreshes the tray before the status is built.
CommandResult get_setup_status(const CommandContext& context);
CommandResult scan_for_models(const CommandContext& context, const std::optional<std::string>& custom_folder);
CommandResult delete_model_file(const CommandContext& context, const std::string& filename);
CommandResult trigger_dictation(const CommandContext& context);
CommandResult request_permission(const CommandContext& context, const std::string& id);
CommandResult start_capture_test(const CommandContext& context);
CommandResult set_hotkey_observe(const CommandContext& context, bool on);
CommandResult save_setup_progress(const CommandContext& context, const std::string& language,
                                  const std::optional<std::string>& secondary_language, const std::string& shortcut,
                                  const std::string& mode);
CommandResult complete_onboarding(const CommandContext& context, const SetupFinish& finish);
CommandResult finish_capture_test(const CommandContext& context);
CommandResult verify_speech_model(const CommandContext& context, const std::string& filename);
CommandResult check_setup_permissions(const CommandContext& context);
CommandResult finish_permission_repair(const CommandContext& context, const std::vector<std::string>& skipped);
CommandResult open_permission_settings(const CommandContext& context, const std::string& id);

// The updater's commands (update_commands.cpp).
CommandResult check_for_update(const CommandContext& context, bool force);
CommandResult install_update(const CommandContext& context);
CommandResult open_release_page(const CommandContext& context);

}  // namespace parlivo::commands
