/*
 * Builds the WebKit context whose custom scheme is answered from the configured page source.
 * make_web_context registers serve_app_page with a raw pointer to that source; WebKit then calls
 * it for each request on the scheme, and it finishes the request either with an error or with the
 * file and its headers. The GLib objects made along the way are reference counted, and the code
 * drops its own references once another object holds them.
 */
#include "platform/app_scheme.h"

#include <webkit2/webkit2.h>

#include <string>
#include <utility>

namespace parlivo::platform {
namespace {

// The app's scheme: files of the page source, with the content security policy.
void serve_app_page(WebKitURISchemeRequest* request, gpointer data) {
  const auto* source = static_cast<const PageSource*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::expected<PageFile, std::string> file = std::unexpected("página fora da origem do aplicativo");
  // An empty std::function would throw when called, so a missing source, like a foreign address,
  // keeps the error set above.
  if (is_app_uri(uri) && *source) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    file = (*source)(path);
  }
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s: %s", uri.c_str(), file.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The body moves to the heap because WebKit may read the stream after this function returns; the
  // GBytes free function deletes it with the last reference.
  auto* body = new std::string(std::move(file->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), [](gpointer b) { delete static_cast<std::string*>(b); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", file->content_security_policy.c_str());
  soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // Takes ownership of the headers, hence no unref for them below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

WebKitWebContext* make_web_context(const ShellConfig& config) {
  WebKitWebsiteDataManager* data = nullptr;
  // An empty directory leaves `data` null and gives the default context; otherwise a directory
  // `/d` gets its caches in `/d/cache`.
  if (!config.web_data_dir.empty()) {
    const std::string base = config.web_data_dir.string();
    const std::string cache = (config.web_data_dir / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  }
  WebKitWebContext* context = data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
  if (data) g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, std::string(APP_SCHEME).c_str(), serve_app_page,
                                         const_cast<PageSource*>(&config.pages), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(APP_SCHEME).c_str());
  return context;
}

}  // namespace parlivo::platform
