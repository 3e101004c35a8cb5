// The module WebKit loads into each web process of the shell's context. It hands the shell's
// events to the listeners of the app pages in that process: a message that wants no answer
// costs the web process one wake-up, where a script run from the UI process costs a round trip
// with its reply.
//
// The initialization data is the shell's token, which names the pages' delivery object. Each
// page tells its view that it is served here; until then the shell runs the event as a script.
// Threads: the web process's main thread, as WebKit calls it.

#include "platform/page_bridge.h"

#include <webkit2/webkit-web-extension.h>

#include <string>

namespace {

using namespace parlivo::platform;

// The page's data key of its top frame's script context in the main world.
constexpr const char* MAIN_WORLD_KEY = "parlivo-main-world";

std::string& delivery_name() {
  static std::string name;
  return name;
}

// Each document of the top frame gets a window object of its own; the page keeps the latest.
void keep_main_world(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  g_object_set_data_full(G_OBJECT(page), MAIN_WORLD_KEY, webkit_frame_get_js_context(frame), g_object_unref);
}

// Pages of the app's own origin only; the delivery object exists only where the page API's
// script ran (their top frame), in the main world.
void deliver_event(WebKitWebPage* page, GVariant* parameters) {
  const char* uri = webkit_web_page_get_uri(page);
  auto* context = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(page), MAIN_WORLD_KEY));
  if (!uri || !is_app_uri(uri) || !context || !parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) return;
  const char* event = nullptr;
  const char* payload = nullptr;
  g_variant_get(parameters, "(&s&s)", &event, &payload);
  JSCValue* delivery = jsc_context_get_value(context, delivery_name().c_str());
  if (jsc_value_is_object(delivery)) {
    JSCValue* result = jsc_value_object_invoke_method(delivery, "event", G_TYPE_STRING, event, G_TYPE_STRING, payload, G_TYPE_NONE);
    g_object_unref(result);
  }
  g_object_unref(delivery);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (webkit_user_message_get_name(message) != EVENT_MESSAGE) return FALSE;
  deliver_event(page, webkit_user_message_get_parameters(message));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(std::string(EXTENSION_READY_MESSAGE).c_str(), nullptr), nullptr,
                                       nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension, const GVariant* data) {
  auto* token = const_cast<GVariant*>(data);
  if (!token || !g_variant_is_of_type(token, G_VARIANT_TYPE_STRING)) return;
  delivery_name() = delivery_object_name(g_variant_get_string(token, nullptr));
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(keep_main_world), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
