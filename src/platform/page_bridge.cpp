/*
 * Builds the scripts that run in a page and reads the messages those scripts post. The token from
 * make_bridge_token is written into the page's script, comes back in its messages, and is compared
 * by read_page_message before a request is handed on. The message's id later returns through
 * answer_script and settles the promise waiting under that number. Values cross as JSON text
 * inside a JS string literal, which the page parses again.
 */
#include "platform/page_bridge.h"

#include "base/json_strict.h"

#include <glib.h>

#include <format>

namespace parlivo::platform {
namespace {

using json = nlohmann::ordered_json;

// @TOKEN@ is replaced by the shell's token. The channel is taken before any page script runs,
// so a page that replaces window.webkit later changes nothing.
constexpr std::string_view API_SCRIPT = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.parlivo;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const token = '@TOKEN@';
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      const message = { token, id, command: String(command) };
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) message.bytes = true;
      else message.args = args === undefined ? null : args;
      let text;
      try {
        text = JSON.stringify(message);
      } catch (error) {
        reject(String(error));
        return;
      }
      pending.set(id, { resolve, reject });
      post(text);
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen: handler must be a function');
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = { handler };
    set.add(entry);
    return Promise.resolve(() => { set.delete(entry); });
  }

  const delivery = Object.freeze({
    answer(id, ok, text) {
      const request = pending.get(id);
      if (!request) return;
      pending.delete(id);
      const value = JSON.parse(text);
      if (ok) request.resolve(value);
      else request.reject(value);
    },
    event(name, text) {
      const set = listeners.get(name);
      if (!set) return;
      const payload = JSON.parse(text);
      for (const entry of [...set]) {
        try {
          entry.handler(payload);
        } catch (error) {
          console.error(error);
        }
      }
    },
  });

  Object.defineProperty(window, 'parlivo', { value: Object.freeze({ invoke, listen }), enumerable: true });
  Object.defineProperty(window, '__parlivo_delivery_@TOKEN@', { value: delivery });
})();
)JS";

// Searching resumes after the inserted text, so a `to` that contains `from` is not replaced again.
// `from` must not be empty: an empty search matches at every position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
}

// A JS string literal holding `text` (JSON string syntax is valid JS).
std::string js_string(std::string_view text) { return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string app_page_uri(std::string_view page) { return std::format("{}/{}", APP_ORIGIN, page); }

std::string make_bridge_token() {
  std::string token;
  // Padding each 32-bit number to eight digits fixes the length at 32 characters: 0x1f gives
  // 0000001f. Hex digits need no escaping in the script and fit in the delivery object's name.
  for (int i = 0; i < 4; ++i) token += std::format("{:08x}", g_random_int());
  return token;
}

std::string page_api_script(std::string_view token) {
  std::string script(API_SCRIPT);
  // The marker stands twice in the script, as the constant sent with a request and in the delivery
  // object's name; both must match the token later given to read_page_message and answer_script.
  replace_all(script, "@TOKEN@", token);
  return script;
}

std::expected<PageMessage, std::string> read_page_message(std::string_view text, std::string_view token) {
  // The script never repeats a key of the message itself; one repeated inside an argument is
  // that argument's error, told when a command reads it.
  bool repeated_field = false;
  std::map<std::string, std::string, std::less<>> repeated_keys;
  // A path of one step is a field of the message itself. Deeper repeats under `args` are filed by
  // argument, and emplace keeps the first: {"a":{"x":1,"x":2,"y":3,"y":4}} records x for a.
  auto parsed = parse_json_watching_repeats(text, [&](std::span<const JsonPlace> path, std::string_view key) {
    if (path.size() == 1) repeated_field = true;
    else if (path[0].key == "args" && path[1].is_object) repeated_keys.emplace(path[1].key, key);
  });
  // Tested before the general parse failure, which would otherwise swallow this more telling
  // error.
  if (!parsed && parsed.error().fault == JsonFault::TooDeep)
    return std::unexpected(std::format("mensagem com mais de {} níveis de listas e objetos", MAX_JSON_DEPTH));
  if (!parsed || !parsed->is_object()) return std::unexpected("mensagem ilegível");
  const json& message = *parsed;
  auto field = [&](std::string_view key) -> const json* {
    auto found = message.find(key);
    return found == message.end() ? nullptr : &*found;
  };
  const json* given_token = field("token");
  if (!given_token || !given_token->is_string() || given_token->get_ref<const std::string&>() != token)
    return std::unexpected("mensagem sem o sinal da página");
  const json* id = field("id");
  const json* command = field("command");
  // The JSON library marks only non-negative integers as unsigned, so 7 passes while -1 and 1.5
  // are refused, and the conversion to uint64_t below is exact.
  if (repeated_field || !id || !id->is_number_unsigned() || !command || !command->is_string())
    return std::unexpected("pedido malformado");
  PageMessage read;
  read.id = id->get<uint64_t>();
  read.request.name = command->get<std::string>();
  // A true `bytes` wins over `args`, which is then not read. Absent or null arguments, as from
  // invoke('x'), leave the record's default empty object in place.
  if (const json* bytes = field("bytes"); bytes && bytes->is_boolean() && bytes->get<bool>()) read.request.raw_payload = true;
  else if (const json* args = field("args"); args && !args->is_null()) {
    read.request.args = *args;
    read.request.repeated_keys = std::move(repeated_keys);
  }
  return read;
}

std::string command_not_found_text(std::string_view name) { return std::format("Command {} not found", name); }

// The answer is encoded twice: {"a":1} becomes the literal "{\"a\":1}", which the page's
// JSON.parse turns back into the object. Invalid UTF-8 is replaced in js_string instead of
// throwing.
std::string answer_script(std::string_view token, uint64_t id, bool ok, std::string_view answer_json) {
  return std::format("window.{}.answer({}, {}, {});", delivery_object_name(token), id, ok ? "true" : "false", js_string(answer_json));
}

std::string event_script(std::string_view token, std::string_view event, std::string_view payload_json) {
  return std::format("window.{}.event({}, {});", delivery_object_name(token), js_string(event), js_string(payload_json));
}

}  // namespace parlivo::platform
