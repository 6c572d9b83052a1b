// The bridge's binary path on WebKit: a call whose arguments hold bytes (or whose reply is bytes)
// is the body of a POST to app://localhost/__brinewell/call (host/core/binary_call.hpp). WebKit
// hands the body over as bytes and takes bytes back, so nothing is ever a JSON list of numbers.
#include "host/core/binary_call.hpp"
#include "host/core/bridge_script.hpp"
#include "host/core/plugin_registry.hpp"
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

// The replies that pages take in parts.
ReplyParts& kept_replies() {
  static ReplyParts parts;
  return parts;
}

void route(PendingCall& p, std::string data) {
  GtkApp& app = *p.app;
  WebKitURISchemeRequest* request = p.request;
  glib::MainQueue* queue = &app.main_queue();
  if (auto part = parse_part_request(data)) {
    // A part may have to be made first: that is done on the runtime, never on the main loop.
    app.runtime().spawn([queue, request, label = p.label, part = std::move(*part)] {
      auto out = std::make_shared<PartAnswer>(answer_part_request(kept_replies(), label, part));
      queue->post([request, out] {
        answer(request, out->bytes ? "application/octet-stream" : "application/json", std::move(out->body));
        g_object_unref(request);
      });
    });
    return;
  }
  auto reply_json = [request](bool ok, const std::string& json) {
    answer(request, "application/json", reply_envelope(ok, json));
    g_object_unref(request);
  };
  auto call = parse_binary_call(data);
  data = std::string();
  if (!call) return reply_json(false, nlohmann::json(call.error()).dump());
  const bool in_parts = call->in_parts;
  InvokeRequest r;
  r.command = std::move(call->command);
  r.args = std::move(call->args);
  r.app = app.shared_from_this();
  r.window = Window(r.app, p.label);
  r.access = {p.label, p.page, true};
  Resolver::PartsSink made_in_parts;
  if (in_parts)
    made_in_parts = [queue, request, label = p.label](ReplySourcePtr source) {
      queue->post([request, label, source = std::move(source)]() mutable {
        answer(request, "application/json", parts_envelope(kept_replies(), label, std::move(source)));
        g_object_unref(request);
      });
    };
  r.resolver = Resolver(
      [queue, reply_json, request, in_parts, label = p.label](bool ok, std::string json) {
        if (in_parts) {
          // The reply is kept once and handed over in parts, never wrapped in a copy of itself.
          queue->post([request, ok, label, json = std::move(json)]() mutable {
            answer(request, "application/json", parts_envelope(kept_replies(), label, ok, std::move(json)));
            g_object_unref(request);
          });
          return;
        }
        queue->post([reply_json, ok, json = std::move(json)] { reply_json(ok, json); });
      },
      [queue, request](std::string bytes) {
        queue->post([request, bytes = std::move(bytes)]() mutable {
          answer(request, "application/octet-stream", std::move(bytes));
          g_object_unref(request);
        });
      },
      std::move(made_in_parts));
  app.route_call(std::move(r));
}

}  // namespace

}  // namespace brinewell::host::desktop
