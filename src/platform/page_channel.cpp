/*
 * Carries requests from a page to the shell's configured handler, and answers and events back to
 * the pages. A message passes the origin and token checks, becomes a PageRequest, and goes to the
 * handler with a reply function that posts the answer to the main thread. Events take one of two
 * routes for each window, chosen by the extension_ready flag that the web process's own message
 * sets. Windows are looked up again when posted work runs, since they may have closed or navigated
 * meanwhile.
 */
#include "platform/page_channel.h"

#include "base/log.h"

#include <webkit2/webkit2.h>

#include <format>
#include <utility>

namespace parlivo::platform {
namespace {

// The null world name selects the page's main world, where the API script defined the delivery
// object. With no callback, a failure inside the script is not reported here.
void run_in_page(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// No answer is asked for, so the web process sends none.
void send_event_to_page(WebKitWebView* view, const std::string& event, const std::string& payload) {
  // The variant and the message both start with floating references, which the calls they are
  // passed to take over, so neither is released here.
  GVariant* parameters = g_variant_new("(ss)", event.c_str(), payload.c_str());
  webkit_web_view_send_message_to_page(view, webkit_user_message_new(std::string(EVENT_MESSAGE).c_str(), parameters), nullptr, nullptr,
                                       nullptr);
}

// TRUE marks the message as handled; FALSE leaves other names to further handlers. From here on
// emit sends this window messages instead of scripts, until the flag is cleared when the web
// process ends.
gboolean note_extension_ready(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (webkit_user_message_get_name(message) != EXTENSION_READY_MESSAGE) return FALSE;
  static_cast<PageWindow*>(data)->extension_ready = true;
  return TRUE;
}

}  // namespace

// A message from a page's script: accepted only from the top frame of an app page (the only
// place the script and its token exist), then handed to the request handler.
struct PageMessageRoute {
  static void received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* page = static_cast<PageWindow*>(data);
    GtkShell& shell = *page->shell;
    const std::shared_ptr<GtkShell::State>& state = shell.state_;
    const char* current = webkit_web_view_get_uri(page->view);
    const std::string uri = current ? current : "";
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    // This error stands when the value is not a string; a wrong origin replaces it, and the text
    // is parsed only once the origin has passed.
    std::expected<PageMessage, std::string> message = std::unexpected("mensagem não textual");
    if (!is_app_uri(uri)) message = std::unexpected("origem " + uri);
    else if (text) message = read_page_message(text, state->token);
    // The parsed message holds its own copies, so the text can go before the message is used;
    // g_free accepts null.
    g_free(text);
    if (!message) {
      log::core().warn("janela {}: pedido de comando recusado: {}", page->label, message.error());
      return;
    }
    // Holds a weak pointer, the label and the generation instead of `page`, because an answer may
    // come after the window or shell is gone. The generation rises with each committed load: a
    // request made at 3 is dropped if the window is at 4, where the new page counts its ids from 1
    // again and could have a matching one.
    PageReply reply = [weak = std::weak_ptr<GtkShell>(shell.weak_from_this()), label = page->label, generation = page->generation,
                       id = message->id](PageAnswer answer) {
      std::shared_ptr<GtkShell> owner = weak.lock();
      if (!owner) return;
      owner->post([weak, label, generation, id, answer = std::move(answer)] {
        std::shared_ptr<GtkShell> alive = weak.lock();
        if (!alive) return;
        auto found = alive->state_->windows.find(label);
        if (found == alive->state_->windows.end() || found->second->generation != generation) return;
        run_in_page(found->second->view, answer_script(alive->state_->token, id, answer.ok, answer.json));
      });
    };
    PageRequest request = std::move(message->request);
    request.window_label = page->label;
    // Copied before the request is moved away, because the not-found answer below still needs it.
    const std::string name = request.name;
    const bool handled = state->config.on_page_request && state->config.on_page_request(shell.shared_from_this(), std::move(request), reply);
    // With no handler, or one that returns false, the promise is rejected at once; otherwise it
    // would stay pending.
    if (!handled) reply({false, nlohmann::ordered_json(command_not_found_text(name)).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)});
  }
};

WebKitUserContentManager* make_page_content(const std::string& token, PageWindow* page) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script_text = page_api_script(token);
  const std::string app_pages = std::string(APP_ORIGIN) + "/*";
  const char* allow[] = {app_pages.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string signal = "script-message-received::" + std::string(MESSAGE_HANDLER);
  // Connected before the handler is registered, so no message can arrive without a receiver.
  g_signal_connect(content, signal.c_str(), G_CALLBACK(PageMessageRoute::received), page);
  webkit_user_content_manager_register_script_message_handler(content, std::string(MESSAGE_HANDLER).c_str());
  return content;
}

void connect_page_channel(WebKitWebView* view, PageWindow* page) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(note_extension_ready), page);
}

// Invalid JSON is refused here, where the caller can still be told; in the page it would make
// JSON.parse throw. Success means only that delivery was posted: the windows open when the task
// runs get the event, and none do if the shell is gone.
std::expected<void, std::string> GtkShell::emit(std::string_view event, std::string payload_json) {
  if (!nlohmann::ordered_json::accept(payload_json)) return std::unexpected(std::format("evento {}: conteúdo não é JSON", event));
  post([weak = weak_from_this(), event = std::string(event), payload = std::move(payload_json)] {
    std::shared_ptr<GtkShell> shell = weak.lock();
    if (!shell) return;
    std::string script;
    for (auto& [label, page] : shell->state_->windows) {
      if (page->extension_ready) {
        send_event_to_page(page->view, event, payload);
        continue;
      }
      // Built for the first window that needs it and reused for the rest, since they share one
      // token; an empty string means not built yet.
      if (script.empty()) script = event_script(shell->state_->token, event, payload);
      run_in_page(page->view, script);
    }
  });
  return {};
}

bool GtkShell::events_by_message(std::string_view label) {
  auto found = state_->windows.find(label);
  return found != state_->windows.end() && found->second->extension_ready;
}

}  // namespace parlivo::platform
