// app://localhost/ answers every request from the embedded asset table.
#include <libsoup/soup.h>

#include "host/core/assets.hpp"
#include "host/gtk/gtk_app.hpp"

namespace brinewell::host::desktop {

void finish_with_bytes(WebKitURISchemeRequest* request, const std::string& type, std::string body, const char* cache) {
  // The body moves to a heap string that the GBytes takes over: its free function deletes the
  // string when the last reference goes, so the bytes outlive this call without being copied.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  const gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // fetch() sees the type only when it is among the headers too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", cache);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

namespace {

// Takes the two outcomes of an asset lookup: an empty optional ends the request with a GIO
// not-found error, not with a response that has a status.
void finish(WebKitURISchemeRequest* request, std::optional<ServedAsset> asset) {
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  finish_with_bytes(request, asset->mime, std::move(asset->bytes), "no-cache");
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  // The encoded flag keeps percent escapes in the path, so "/a%20b" goes on as written. A URI that
  // does not parse gives null, which leaves `ours` false and ends as not found.
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  const bool ours = uri && g_uri_get_host(uri) && std::string_view(g_uri_get_host(uri)) == "localhost";
  // Copied into a string because the path belongs to the GUri, which is released next.
  std::string path = uri ? g_uri_get_path(uri) : "";
  if (uri) g_uri_unref(uri);
  if (!ours) {
    finish(request, std::nullopt);
    return;
  }
  if (path == "/__brinewell/call") return answer_binary_call(*app, request);
  // Large assets take a while to unpack: that happens on the asset threads (never behind a
  // command), the answer on the main thread.
  g_object_ref(request);
  // The reference taken above keeps the request alive across both thread changes; the posted task
  // gives it back after answering.
  app->asset_threads().spawn([app, request, path] {
    auto asset = serve_asset(app->context().assets, path);
    app->main_queue().post([request, asset = std::move(asset)]() mutable {
      finish(request, std::move(asset));
      g_object_unref(request);
    });
  });
}

}  // namespace

void register_asset_scheme(GtkApp& app) {
  WebKitWebContext* context = app.web_context();
  // The handler gets the application as a plain pointer with no destroy notify, so the application
  // must outlive the requests on this context.
  webkit_web_context_register_uri_scheme(context, "app", on_request, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
}

}  // namespace brinewell::host::desktop
