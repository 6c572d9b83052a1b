/*
 * Carries out the download command as one coroutine. It has the scope admit the target path,
 * checks the page's headers, streams the answer into a temporary file in the target's folder and
 * renames that file once it is complete. File operations go through the folder's descriptor, and a
 * failed transfer removes the temporary file.
 */
#include "host/plugins/upload_plugin.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/file_descriptor.hpp"
#include "host/net/header_rules.hpp"
#include "host/plugins/http_get.hpp"
#include "host/plugins/reply.hpp"

namespace brinewell::host::plugins {

namespace {

// The arguments are taken by value because the coroutine still uses them after it has been
// suspended.
Task<Reply> download(InvokeRequest r, std::shared_ptr<FsScope> scope, UploadOptions options) {
  auto url = text_arg(r.args, "url");
  if (!url) co_return fail(url.error());
  auto raw = text_arg(r.args, "filePath");
  if (!raw) co_return fail(raw.error());
  std::filesystem::path resource;
  if (r.app)
    if (auto dir = r.app->resource_dir()) resource = *dir;
  // The scope decides before a file is created or a request is sent.
  auto path = scope->admit(*raw, resource);
  if (!path) co_return fail(path.error());

  HttpGetOptions o;
  o.ca_file = options.ca_file;
  o.max_bytes = options.max_bytes;
  o.low_speed_limit = options.low_speed_limit;
  o.low_speed_seconds = options.low_speed_seconds;
  if (auto h = r.args.find("headers"); h != r.args.end() && h->is_object())
    for (const auto& [name, value] : h->items())
      if (value.is_string()) o.headers.emplace_back(name, value.get<std::string>());
  // A header that would end its line early is refused before anything is created or sent.
  for (const auto& [name, value] : o.headers)
    if (!is_valid_header_name(name) || !is_valid_header_value(value))
      co_return fail("failed to download " + *url + ": the header \"" + name +
                     "\" holds a character that HTTP does not allow in a header (such as CR or LF)");

  // The file is written under a temporary name beside it and renamed into place once it is
  // complete, both in the folder the scope opened.
  auto parent = path->parent();
  if (!parent) co_return fail(parent.error());
  // Names are resolved against this open folder, so moving or replacing the folder's path during
  // the transfer does not redirect the file.
  const int dir = parent->dir.get();
  const std::string shown = path->path().string();
  std::string temp;
  int fd = -1;
  // Only a name already in use leads to another try. For "a.zip" in process 812 the names are
  // "a.zip.part812-0", "a.zip.part812-1" and so on, up to 100.
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = parent->name + ".part" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    // O_EXCL makes the call fail on an existing file or link, so nothing already there is
    // overwritten. Mode 0600 keeps the unfinished file to its owner.
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) co_return fail("failed to create " + shown + ": " + std::strerror(errno));
  int write_error = 0;
  o.sink = [&](std::string_view chunk) {
    write_error = write_all(fd, chunk.data(), chunk.size());
    return write_error == 0;
  };
  const std::string channel = optional_text(r.args, "onProgress").value_or("");
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t last = 0;
  // The speed is the average since the start: 6000000 bytes after 2 seconds give 3000000. An
  // unknown total is sent as 0.
  o.progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
    if (channel.empty() || !r.app) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Json payload{
        {"progress", received - last},
        {"progressTotal", received},
        {"total", total ? Json(*total) : Json(0)},
        {"transferSpeed", seconds > 0 ? static_cast<std::uint64_t>(static_cast<double>(received) / seconds) : 0}};
    last = received;
    (void)r.app->emit_to(r.access.window_label, channel, json_text(payload));
  };
  auto answer = co_await http_get(r.app->runtime(), *url, std::move(o));
  // Used while the descriptor is still open; it closes the file and removes its temporary name.
  auto drop = [&](std::string why) {
    ::close(fd);
    ::unlinkat(dir, temp.c_str(), 0);
    return Reply(fail(std::move(why)));
  };
  // Tested first, because a failed write also stops the transfer and is the real cause.
  if (write_error) co_return drop("failed to write " + shown + ": " + std::strerror(write_error));
  if (!answer) co_return drop("failed to download " + *url + ": " + answer.error());
  if (answer->status < 200 || answer->status >= 300)
    co_return drop("failed to download " + *url + ": the server answered HTTP " + std::to_string(answer->status));
  if (::fchmod(fd, 0644) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    co_return fail("failed to write " + shown + ": " + std::strerror(err));
  }
  // Replaces an existing file in one step, so a reader finds either the old content or the whole
  // new one.
  if (::renameat(dir, temp.c_str(), dir, parent->name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    co_return fail("failed to write " + shown + ": " + std::strerror(err));
  }
  co_return Json(nullptr);
}

}  // namespace

UploadPlugin::UploadPlugin(std::shared_ptr<FsScope> scope, UploadOptions options)
    : Plugin("upload"), scope_(std::move(scope)), options_(std::move(options)) {
  add_command("download", [this](InvokeRequest&& r) {
    // The coroutine gets copies of the request, scope and options.
    in_background_waiting(std::move(r), [this](const InvokeRequest& q) { return download(q, scope_, options_); });
  });
}

}  // namespace brinewell::host::plugins
