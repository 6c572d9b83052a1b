// The bridge's binary path on WebKit: a call whose arguments hold bytes (or whose reply is bytes)
// is the body of a POST to app://localhost/__brinewell/call (host/core/binary_call.hpp). WebKit
// hands the body over as bytes and takes bytes back, so nothing is ever a JSON list of numbers.
#include "host/core/bridge_script.hpp"
#include "host/core/call_road.hpp"
#include "host/gtk/gtk_app.hpp"

namespace brinewell::host::desktop {

namespace {

void answer(WebKitURISchemeRequest* request, const char* type, std::string body) {
  finish_with_bytes(request, type, std::move(body), "no-store");
}

struct PendingCall {
  GtkApp* app;
  WebKitURISchemeRequest* request;
  std::string label, page;
  GInputStream* body;
  std::string data;
};

void route(PendingCall& p, std::string data);

// The body arrives as a stream that WebKit fills from its own side: it is gathered in large
// reads without blocking the main loop, then routed there.
constexpr gsize kChunk = 4 << 20;

void on_chunk(GObject* source, GAsyncResult* result, gpointer user) {
  auto* p = static_cast<PendingCall*>(user);
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
  gsize size = 0;
  const void* data = chunk ? g_bytes_get_data(chunk, &size) : nullptr;
  if (size > 0) {
    p->data.append(static_cast<const char*>(data), size);
    g_bytes_unref(chunk);
    g_input_stream_read_bytes_async(p->body, kChunk, G_PRIORITY_DEFAULT, nullptr, on_chunk, p);
    return;
  }
  if (chunk) g_bytes_unref(chunk);
  std::unique_ptr<PendingCall> owned(p);
  g_object_unref(owned->body);
  route(*owned, std::move(owned->data));
}

}  // namespace

void answer_binary_call(GtkApp& app, WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto label = view ? app.label_of(view) : std::nullopt;
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  // Only the application's own page in its own window may call, as on the message handler.
  if (!method || std::string_view(method) != "POST" || !label || !uri ||
      !std::string_view(uri).starts_with(kAppOrigin)) {
    answer(request, "application/json", reply_envelope(false, "\"calls are not allowed from this page\""));
    return;
  }
  g_object_ref(request);
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  auto* pending = new PendingCall{&app, request, *label, uri, body, {}};
  if (!body) {
    std::unique_ptr<PendingCall> p(pending);
    return route(*p, std::string());
  }
  g_input_stream_read_bytes_async(body, kChunk, G_PRIORITY_DEFAULT, nullptr, on_chunk, pending);
}

namespace {

// The scheme's answer: the body of the POST's response, given on the main loop.
class SchemeReplySink final : public ReplySink {
 public:
  SchemeReplySink(glib::MainQueue& queue, WebKitURISchemeRequest* request) : queue_(queue), request_(request) {}

  void json(std::vector<std::string> pieces) override { send("application/json", joined(std::move(pieces))); }
  void bytes(std::string body) override { send("application/octet-stream", std::move(body)); }

 private:
  void send(const char* type, std::string body) {
    queue_.post([request = request_, type, body = std::move(body)]() mutable {
      answer(request, type, std::move(body));
      g_object_unref(request);
    });
  }
  glib::MainQueue& queue_;
  WebKitURISchemeRequest* request_;  // a reference of ours, given back with the answer
};

void route(PendingCall& p, std::string data) {
  PageCall call = read_binary_call(data);
  data = std::string();
  GtkApp& app = *p.app;
  app.call_road().answer(std::move(call), {app.shared_from_this(), p.label, p.page},
                         std::make_shared<SchemeReplySink>(app.main_queue(), p.request));
}

}  // namespace

}  // namespace brinewell::host::desktop
