#include "host/loopback/loopback_server.hpp"

#include <libsoup/soup.h>

#include <future>
#include <map>
#include <thread>
#include <vector>

#include "host/core/assets.hpp"
#include "host/core/bridge_script.hpp"
#include "host/core/call_road.hpp"
#include "host/core/window_options.hpp"
#include "host/glib/main_queue.hpp"
#include "host/loopback/access_check.hpp"
#include "host/loopback/loopback_app.hpp"

namespace brinewell::host::loopback {

namespace {

using glib::MainQueue;

// The largest call the bridge takes (a file the page writes travels in one).
constexpr goffset kMaxCallBody = goffset{1} << 30;

std::optional<std::string> header(SoupServerMessage* msg, const char* name) {
  const char* v = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> query_value(GHashTable* query, const char* name) {
  if (!query) return std::nullopt;
  auto* v = static_cast<const char*>(g_hash_table_lookup(query, name));
  if (!v) return std::nullopt;
  return std::string(v);
}

void respond(SoupServerMessage* msg, guint status, const std::string& type, std::string_view body) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_message_headers_append(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
  soup_server_message_set_response(msg, type.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
}

// A reply body that may be a gigabyte: the response takes its pieces over instead of copying them.
void respond_taking(SoupServerMessage* msg, guint status, const char* type, std::vector<std::string> pieces) {
  soup_server_message_set_status(msg, status, nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_set_content_type(headers, type, nullptr);
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  for (auto& piece : pieces) {
    if (piece.empty()) continue;
    auto* owned = new std::string(std::move(piece));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
    soup_message_body_append_bytes(body, bytes);
    g_bytes_unref(bytes);
  }
}

// A call's answer: the response of its paused request, given on the server's thread. The reply's
// text goes out in its pieces, never copied.
class HttpReplySink final : public ReplySink {
 public:
  HttpReplySink(MainQueue& queue, SoupServerMessage* msg) : queue_(queue), msg_(msg) {}

  void json(std::vector<std::string> pieces) override { send("application/json", std::move(pieces)); }
  void bytes(std::string body) override {
    std::vector<std::string> pieces;
    pieces.push_back(std::move(body));
    send("application/octet-stream", std::move(pieces));
  }

 private:
  void send(const char* type, std::vector<std::string> pieces) {
    queue_.post([msg = msg_, type, pieces = std::move(pieces)]() mutable {
      respond_taking(msg, 200, type, std::move(pieces));
      soup_server_message_unpause(msg);
      g_object_unref(msg);
    });
  }
  MainQueue& queue_;
  SoupServerMessage* msg_;  // paused, and a reference of ours, given back with the answer
};

// The page gets the bridge, inline and bound to its window, before any script of its own.
std::string with_bridge(const std::string& html, const std::string& label, const std::string& token) {
  std::string bridge = loopback_bridge_script(label, token);
  for (std::size_t at = 0; (at = bridge.find("</", at)) != std::string::npos; at += 3) bridge.replace(at, 2, "<\\/");
  const std::string tag = "<script>" + bridge + "</script>";
  auto head = html.find("<head>");
  if (head == std::string::npos) return tag + html;
  return html.substr(0, head + 6) + tag + html.substr(head + 6);
}

class Server final : public LoopbackServer {
 public:
  explicit Server(LoopbackOptions options)
      : options_(std::move(options)), road_(options_.handler, options_.plugins), token_(new_token()) {
    // One token per window with a page of ours: it opens that window's page and nothing else.
    for (const auto& w : options_.context->windows)
      if (w.create) window_tokens_.push_back({w.label, "/" + w.url, new_token()});
    context_ = g_main_context_new();
    queue_ = std::make_unique<MainQueue>(context_);
  }

  ~Server() override {
    stop();
    g_main_context_unref(context_);
  }

  Status<> begin() {
    app_ =
        std::make_shared<LoopbackApp>(options_.resource_dir, [this](std::vector<std::string> labels, std::string data) {
          queue_->post([this, labels = std::move(labels), data = std::move(data)] { deliver(labels, data); });
        });
    for (const auto& w : options_.context->windows) {
      if (!w.create) continue;
      if (auto made = app_->create_window(window_options(w)); !made) return made;
    }
    std::promise<Status<>> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] { serve(ready); });
    auto status = started.get();
    if (!status) thread_.join();
    return status;
  }

  std::uint16_t port() const override { return port_; }
  const std::string& token() const override { return token_; }
  std::vector<WindowToken> window_tokens() const override { return window_tokens_; }
  AppHandle app() override { return app_; }

  void stop() override {
    if (!thread_.joinable()) return;
    queue_->post([this] { g_main_loop_quit(loop_); });
    thread_.join();
    if (app_) app_->runtime().join();
  }

 private:
  void serve(std::promise<Status<>>& ready) {
    g_main_context_push_thread_default(context_);
    queue_->set_owner();
    loop_ = g_main_loop_new(context_, FALSE);
    server_ = soup_server_new("server-header", "brinewell-loopback", nullptr);
    // On the same (default) handler: libsoup picks one handler per path for both.
    soup_server_add_early_handler(server_, nullptr, &Server::on_headers, this, nullptr);
    soup_server_add_handler(server_, nullptr, &Server::on_request, this, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      std::string why = error ? error->message : "cannot listen";
      if (error) g_error_free(error);
      g_object_unref(server_);
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context_);
      ready.set_value(fail("loopback: " + why));
      return;
    }
    GSList* uris = soup_server_get_uris(server_);
    if (uris) port_ = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    ready.set_value(Ok{});

    g_main_loop_run(loop_);

    for (auto& [msg, label] : streams_) {
      soup_message_body_complete(soup_server_message_get_response_body(msg));
      soup_server_message_unpause(msg);
      g_object_unref(msg);
    }
    streams_.clear();
    soup_server_disconnect(server_);
    g_object_unref(server_);
    // Let the closed connections finish their clean-up.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
  }

  static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self) {
    if (soup_server_message_get_status(msg) != 0) return;  // answered from its head already
    static_cast<Server*>(self)->handle(msg, path ? path : "/", query);
  }

  // The head of a bridge request, before its body is read: a request that will be refused is
  // answered now, so a body that nobody asked for is never read, however long it says it is.
  static void on_headers(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self) {
    static_cast<Server*>(self)->screen(msg, path ? path : "/", query);
  }

  void screen(SoupServerMessage* msg, std::string_view path, GHashTable* query) {
    if (!path.starts_with("/__brinewell/") || std::string_view(soup_server_message_get_method(msg)) != "POST") return;
    RequestFacts facts{header(msg, "Host"), header(msg, "Origin"), query_value(query, "token"),
                       header(msg, std::string(kTokenHeader).c_str())};
    const bool allowed = check_origin(facts, port_) == Access::Allowed &&
                         (path == "/__brinewell/windows" ? check_token(facts.query_token, token_) == Access::Allowed
                                                         : window_of(facts.header_token) != nullptr);
    if (!allowed) return refuse_unread(msg, 403, "Forbidden", "forbidden\n");
    SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
    if (soup_message_headers_get_encoding(in) != SOUP_ENCODING_CONTENT_LENGTH)
      return refuse_unread(msg, 411, "Length Required", "a call must declare its length\n");
    if (soup_message_headers_get_content_length(in) > kMaxCallBody)
      return refuse_unread(msg, 413, "Payload Too Large",
                           "a call may hold at most " + std::to_string(kMaxCallBody) + " bytes\n");
  }

  // libsoup reads a request's whole body before it answers (unless the client asked to be told
  // first with "Expect: 100-continue"), so a refusal from the head is written on the socket
  // here and the connection closed, which ends the request without its body being read.
  static void refuse_unread(SoupServerMessage* msg, guint status, const char* reason, const std::string& body) {
    soup_server_message_set_status(msg, status, nullptr);
    const std::string raw =
        "HTTP/1.1 " + std::to_string(status) + " " + reason +
        "\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    GSocket* socket = soup_server_message_get_socket(msg);
    if (!socket) return;
    // A fresh connection's send buffer takes these few hundred bytes at once.
    (void)g_socket_send(socket, raw.data(), raw.size(), nullptr, nullptr);
    (void)g_socket_shutdown(socket, TRUE, TRUE, nullptr);
  }

  // The window whose token `given` is.
  const WindowToken* window_of(const std::optional<std::string>& given) const {
    for (const auto& w : window_tokens_)
      if (check_token(given, w.token) == Access::Allowed) return &w;
    return nullptr;
  }

  void handle(SoupServerMessage* msg, std::string_view path, GHashTable* query) {
    RequestFacts facts{header(msg, "Host"), header(msg, "Origin"), query_value(query, "token"),
                       header(msg, std::string(kTokenHeader).c_str())};
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    // No page of this transport may be framed, and no address with a token leaves as a referrer.
    soup_message_headers_append(out, "X-Frame-Options", "DENY");
    soup_message_headers_append(out, "Content-Security-Policy", "frame-ancestors 'none'");
    soup_message_headers_append(out, "Referrer-Policy", "no-referrer");
    // Every connection ends with its response. libsoup 3.2 does not close a kept-alive connection
    // that its client closed while it waited for the next request: the socket would stay open
    // (CLOSE-WAIT) until the descriptors run out and no page is served any more.
    soup_message_headers_replace(out, "Connection", "close");
    if (check_origin(facts, port_) != Access::Allowed) return respond(msg, 403, "text/plain", "forbidden\n");
    const std::string method = soup_server_message_get_method(msg);

    if (path.starts_with("/__brinewell/")) {
      if (path == "/__brinewell/windows") {
        if (check_token(facts.query_token, token_) != Access::Allowed)
          return respond(msg, 403, "text/plain", "forbidden\n");
        return respond(msg, 200, "application/json", app_->windows_json());
      }
      // The bridge's own requests: the token names the window, nothing else does. Calls carry it
      // in the header; the event stream (an EventSource, which cannot add one) in its query.
      const bool stream = path == "/__brinewell/events";
      const WindowToken* window = window_of(stream ? facts.query_token : facts.header_token);
      if (!window) return respond(msg, 403, "text/plain", "forbidden\n");
      if (path == "/__brinewell/invoke" || path == "/__brinewell/call") {
        if (method != "POST") return respond(msg, 405, "text/plain", "POST only\n");
        return invoke(msg, window->label, path == "/__brinewell/call");
      }
      if (stream && method == "GET") return open_stream(msg, window->label);
      return respond(msg, 404, "text/plain", "not found\n");
    }
    if (method != "GET" && method != "HEAD") return respond(msg, 405, "text/plain", "GET only\n");

    auto asset = serve_asset(options_.context->assets, path);
    if (!asset) return respond(msg, 404, "text/plain", "not found\n");
    if (asset->mime != "text/html") return respond(msg, 200, asset->mime, asset->bytes);
    // A page opens only with the token of the window it belongs to.
    const WindowToken* window = window_of(facts.query_token);
    if (!window || window->page != asset->key) return respond(msg, 403, "text/plain", "forbidden\n");
    // The window's page loads again: what the page before held is let go.
    road_.plugins().page_left(window->label);
    respond(msg, 200, "text/html", with_bridge(asset->bytes, window->label, window->token));
  }

  void invoke(SoupServerMessage* msg, const std::string& label, bool binary) {
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    GBytes* bytes = soup_message_body_flatten(body);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    const std::string_view text(data ? data : "", size);
    PageCall call = binary ? read_binary_call(text) : read_text_call(text);
    g_bytes_unref(bytes);
    g_object_ref(msg);
    soup_server_message_pause(msg);
    road_.answer(std::move(call), {app_, label, "http://127.0.0.1:" + std::to_string(port_) + "/"},
                 std::make_shared<HttpReplySink>(*queue_, msg));
  }

  void open_stream(SoupServerMessage* msg, const std::string& label) {
    soup_server_message_set_status(msg, 200, nullptr);
    SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
    soup_message_headers_set_content_type(h, "text/event-stream", nullptr);
    soup_message_headers_append(h, "Cache-Control", "no-store");
    soup_message_headers_set_encoding(h, SOUP_ENCODING_CHUNKED);
    // A comment opens the stream so the browser sees it connected.
    soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, ":\n\n", 3);
    g_object_ref(msg);
    streams_.emplace(msg, label);
    g_signal_connect(msg, "finished", G_CALLBACK(&Server::on_stream_finished), this);
  }

  static void on_stream_finished(SoupServerMessage* msg, gpointer self) {
    auto* s = static_cast<Server*>(self);
    auto it = s->streams_.find(msg);
    if (it == s->streams_.end()) return;
    s->streams_.erase(it);
    g_object_unref(msg);
  }

  void deliver(const std::vector<std::string>& labels, const std::string& data) {
    const std::string chunk = "data: " + data + "\n\n";
    for (const auto& label : labels)
      for (auto& [msg, stream_label] : streams_)
        if (stream_label == label) {
          soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, chunk.data(),
                                   chunk.size());
          soup_server_message_unpause(msg);
        }
  }

  LoopbackOptions options_;
  CallRoad road_;
  std::string token_;
  std::vector<WindowToken> window_tokens_;
  GMainContext* context_ = nullptr;
  std::unique_ptr<MainQueue> queue_;
  GMainLoop* loop_ = nullptr;
  SoupServer* server_ = nullptr;
  std::uint16_t port_ = 0;
  std::shared_ptr<LoopbackApp> app_;
  std::multimap<SoupServerMessage*, std::string> streams_;  // server thread only
  std::thread thread_;
};

}  // namespace

std::string LoopbackServer::url(std::string_view page) const {
  const auto windows = window_tokens();
  const WindowToken* chosen = nullptr;
  for (const auto& w : windows)
    if (w.page == "/" + std::string(page) || (!chosen && w.page == "/index.html")) chosen = &w;
  const std::string token = chosen ? chosen->token : std::string();
  return "http://127.0.0.1:" + std::to_string(port()) + "/" + std::string(page) + "?token=" + token;
}

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(LoopbackOptions options) {
  if (!options.context) return fail(std::string("loopback: no application context"));
  if (options.plugins)
    if (auto ready = options.plugins->initialise(*options.context); !ready) return fail(ready.error());
  auto server = std::make_unique<Server>(std::move(options));
  if (auto begun = server->begin(); !begun) return fail(begun.error());
  return std::unique_ptr<LoopbackServer>(std::move(server));
}

}  // namespace brinewell::host::loopback
