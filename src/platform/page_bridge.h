#pragma once
// The page side of the command bridge: the script that gives every app page its API object,
// the messages that script sends, the request and answer records of the command path, and the
// scripts that carry answers and events back.
//
// `window.parlivo` has exactly `invoke(command, args)` (a Promise of the JSON answer, rejected
// with the error text) and `listen(event, handler)` (a Promise of an unlisten function). The
// script runs at document start in the top frame of app pages only; it keeps the message
// channel and a per-process token in its closure, so a frame without the script (an iframe,
// another origin) cannot make a request the shell accepts.
//
// Threads: pure functions, callable from any thread.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace parlivo::platform {

// The app's own URI scheme and the origin its pages live at.
inline constexpr std::string_view APP_SCHEME = "parlivo";
inline constexpr std::string_view APP_ORIGIN = "parlivo://localhost";
// The name of the script message handler the API object posts to.
inline constexpr std::string_view MESSAGE_HANDLER = "parlivo";

// Event messages to the module in the pages' web process: (event name, payload JSON text).
inline constexpr std::string_view EVENT_MESSAGE = "parlivo-event";
// What that module tells a page's view once it serves the page.
inline constexpr std::string_view EXTENSION_READY_MESSAGE = "parlivo-extension-ready";

// "parlivo://localhost/<page>".
std::string app_page_uri(std::string_view page);
// Whether `uri` is a page of the app's own origin.
inline bool is_app_uri(std::string_view uri) {
  return uri.starts_with(APP_ORIGIN) && uri.size() > APP_ORIGIN.size() && uri[APP_ORIGIN.size()] == '/';
}

// A fresh random token for one shell (hex).
std::string make_bridge_token();

// The name of the top frame's global through which answers and events reach a page of the
// shell with `token`.
inline std::string delivery_object_name(std::string_view token) { return "__parlivo_delivery_" + std::string(token); }

// The API object's script for pages of a shell with `token`.
std::string page_api_script(std::string_view token);

// A command request from the top frame of an app page, as the shell hands it on.
struct PageRequest {
  std::string name{};
  // The arguments object; keys a command does not read are ignored.
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
  // Set when the request carried a raw byte payload instead of an arguments object, which every
  // command that reads an argument refuses.
  bool raw_payload = false;
  // The label of the window whose page sent the request.
  std::string window_label{};
  // The arguments inside which the message gave a key twice, each with the first such key (its
  // own key when the argument itself came twice); `args` keeps the last of each.
  std::map<std::string, std::string, std::less<>> repeated_keys{};
};

// One command request as the API object sends it: the request (without its window, which the
// shell knows) and the number its answer goes back with.
struct PageMessage {
  uint64_t id = 0;
  PageRequest request{};
};

// One answer as it travels back to the page: `ok` with the JSON text of the value, or not ok
// with the JSON text of the error string.
struct PageAnswer {
  bool ok = false;
  std::string json{};
};

// Reads a message; an error for anything that is not a request of this shell's script.
std::expected<PageMessage, std::string> read_page_message(std::string_view text, std::string_view token);

// "Command {} not found": the answer to a request whose name is no command.
std::string command_not_found_text(std::string_view name);

// Scripts run in the top frame: the answer to request `id` (`answer_json` is the JSON text of
// the value, or of the error string when `ok` is false), and an event for the page's listeners.
std::string answer_script(std::string_view token, uint64_t id, bool ok, std::string_view answer_json);
std::string event_script(std::string_view token, std::string_view event, std::string_view payload_json);

}  // namespace parlivo::platform
