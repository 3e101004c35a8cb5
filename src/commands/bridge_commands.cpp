/*
 * Answers a group of page commands, from set-up and permissions to models and dictation, in one
 * uniform way: each body hands its own command name to not_built_yet and returns that result. The
 * context and the arguments are left unread, so no command here changes any state, and the order
 * of calls does not matter.
 */
#include "commands/command_bodies.h"

namespace parlivo::commands {

CommandResult paste_probe(const CommandContext&) { return not_built_yet("paste_probe"); }
CommandResult relaunch_app(const CommandContext&) { return not_built_yet("relaunch_app"); }
CommandResult get_app_version(const CommandContext&) { return not_built_yet("get_app_version"); }
CommandResult get_setup_status(const CommandContext&) { return not_built_yet("get_setup_status"); }
// With or without the optional string, the answer is the same.
CommandResult scan_for_models(const CommandContext&, const std::optional<std::string>&) { return not_built_yet("scan_for_models"); }
CommandResult delete_model_file(const CommandContext&, const std::string&) { return not_built_yet("delete_model_file"); }
CommandResult trigger_dictation(const CommandContext&) { return not_built_yet("trigger_dictation"); }
CommandResult request_permission(const CommandContext&, const std::string&) { return not_built_yet("request_permission"); }
CommandResult start_capture_test(const CommandContext&) { return not_built_yet("start_capture_test"); }
// Turning observation on and turning it off get the same answer.
CommandResult set_hotkey_observe(const CommandContext&, bool) { return not_built_yet("set_hotkey_observe"); }
// None of the four strings is checked or stored; only the command name goes into the answer.
CommandResult save_setup_progress(const CommandContext&, const std::string&, const std::optional<std::string>&, const std::string&,
                                  const std::string&) {
  return not_built_yet("save_setup_progress");
}
CommandResult complete_onboarding(const CommandContext&, const SetupFinish&) { return not_built_yet("complete_onboarding"); }
CommandResult finish_capture_test(const CommandContext&) { return not_built_yet("finish_capture_test"); }
CommandResult verify_speech_model(const CommandContext&, const std::string&) { return not_built_yet("verify_speech_model"); }
CommandResult check_setup_permissions(const CommandContext&) { return not_built_yet("check_setup_permissions"); }
// The list is not walked, so an empty one is answered like a full one.
CommandResult finish_permission_repair(const CommandContext&, const std::vector<std::string>&) {
  return not_built_yet("finish_permission_repair");
}
CommandResult open_permission_settings(const CommandContext&, const std::string&) { return not_built_yet("open_permission_settings"); }

}  // namespace parlivo::commands
