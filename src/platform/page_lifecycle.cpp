#include "platform/page_lifecycle.h"

#include "base/log.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace parlivo::platform {
namespace {

// Pages of the app's origin may load; every other navigation, and every new window, is refused.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  const auto* page = static_cast<PageWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(target)) return FALSE;
  log::core().warn("janela {}: navegação recusada para {}", page->label, target);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  const auto* page = static_cast<PageWindow*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  log::core().warn("janela {}: nova janela recusada para {}", page->label, uri ? uri : "");
  return nullptr;
}

// A page's alert or confirmation asks in a dialog over its own window, titled like it and with
// the program's own button texts; WebKit's would be titled "JavaScript - <page address>" and
// speak the locale's language. The pages ask no prompts, which WebKit keeps.
gboolean ask_over_window(WebKitWebView*, WebKitScriptDialog* asked, gpointer data) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(asked);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) return FALSE;
  auto* window = GTK_WINDOW(static_cast<PageWindow*>(data)->window);
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* dialog = gtk_message_dialog_new(window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                             webkit_script_dialog_get_message(asked));
  gtk_window_set_title(GTK_WINDOW(dialog), gtk_window_get_title(window));
  if (!alert) gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancelar", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* shown, gint response, gpointer answered) {
                     auto* script_dialog = static_cast<WebKitScriptDialog*>(answered);
                     if (webkit_script_dialog_get_dialog_type(script_dialog) != WEBKIT_SCRIPT_DIALOG_ALERT)
                       webkit_script_dialog_confirm_set_confirmed(script_dialog, response == GTK_RESPONSE_OK);
                     gtk_widget_destroy(GTK_WIDGET(shown));
                   }),
                   asked);
  // However the dialog ends (answered, or destroyed with its window), the page's script goes on.
  g_signal_connect_data(
      dialog, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer answered) { webkit_script_dialog_close(static_cast<WebKitScriptDialog*>(answered)); }),
      webkit_script_dialog_ref(asked),
      [](gpointer answered, GClosure*) { webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(answered)); }, G_CONNECT_DEFAULT);
  gtk_widget_show(dialog);
  return TRUE;
}

void count_page(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<PageWindow*>(data)->generation;
}

// A page whose web process crashed or ran out of memory stays blank until it loads again, so
// it is reloaded in a new process, which says again whether it has the module. Once per load
// that got as far as committing: a page that fails again at once is left as it is.
void restart_page(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* page = static_cast<PageWindow*>(data);
  page->extension_ready = false;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "excedeu o limite de memória" : "falhou";
  if (page->reloaded_generation == page->generation) {
    log::core().error("janela {}: o processo da página {} de novo; a página não é recarregada", page->label, why);
    return;
  }
  log::core().warn("janela {}: o processo da página {}; recarregando", page->label, why);
  page->reloaded_generation = page->generation;
  webkit_web_view_reload(view);
}

}  // namespace

void connect_page_lifecycle(WebKitWebView* view, PageWindow* page) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), page);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), page);
  g_signal_connect(view, "load-changed", G_CALLBACK(count_page), page);
  g_signal_connect(view, "script-dialog", G_CALLBACK(ask_over_window), page);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(restart_page), page);
}

}  // namespace parlivo::platform
