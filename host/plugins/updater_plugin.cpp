/*
 * Runs the update cycle in three steps tied together by a resource id. A check asks the endpoints
 * in order and files a newer release's version, address and signature under a new id; a download
 * fetches it into an unnamed file, verifies it and attaches the open file to that entry; an
 * install takes the entry out and hands the file to the installer. The entries and the id counter
 * are shared by the commands, so they are touched only under the mutex, which is not held across a
 * network wait. Endpoints, key and running version come from initialise, which must run first.
 */
#include "host/plugins/updater_plugin.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_descriptor.hpp"
#include "host/plugins/minisign.hpp"
#include "host/plugins/reply.hpp"
#include "host/plugins/semver.hpp"
#include "host/plugins/signed_release.hpp"

namespace brinewell::host::plugins {

namespace fs = std::filesystem;

namespace {

// 1 MiB for a release description and, below, 1 GiB for the update itself; each becomes the
// max_bytes of its request.
constexpr std::size_t kMaxReleaseJson = 1 << 20;
constexpr std::size_t kMaxUpdate = std::size_t{1} << 30;

std::string platform_target() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

// Settled when the host is compiled: it names the architecture the host was built for, so a 32-bit
// x86 build answers "x86" on a 64-bit processor too.
std::string platform_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__arm__)
  return "arm";
#else
  return "x86";
#endif
}

// The search goes on behind the inserted text, so a value that contains `what` is not expanded
// again and the loop ends. `what` must not be empty.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

// A missing key, a value of another type and a parent that is no object all give the empty text,
// so callers have one case to test.
std::string text_or_empty(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A file in `folder` that is removed from the folder as soon as it is made: it lives as long as
// it is held open and no longer.
Result<std::shared_ptr<Fd>> open_staging_file(const fs::path& folder) {
  // An empty folder is how staging_folder reports that it found none.
  if (folder.empty()) return fail(std::string("no folder to hold the download in"));
  // mkostemp writes the chosen name over the X's, so the text must be writable, and the unlink
  // below uses the changed name.
  std::string temp = (folder / ".brinewell-download-XXXXXX").string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail("cannot create a file in " + folder.string() + ": " + std::strerror(errno));
  ::unlink(temp.c_str());
  // Shared, because download and install work on copies of an entry or move it out of the map, and
  // the file must stay open for whoever still holds it.
  return std::make_shared<Fd>(fd);
}

}  // namespace

// Text without placeholders passes unchanged. "{{target}}-{{arch}}/{{current_version}}" with
// linux, x86_64 and 0.3.0 becomes "linux-x86_64/0.3.0".
std::string fill_endpoint(std::string endpoint, const std::string& target, const std::string& arch,
                          const std::string& current_version) {
  replace_all(endpoint, "{{target}}", target);
  replace_all(endpoint, "{{arch}}", arch);
  replace_all(endpoint, "{{current_version}}", current_version);
  return endpoint;
}

// Beside the program the download shares its file system, which matters to install:
// copy_file_range may refuse to copy between two file systems. Without a target it is the
// temporary folder, or an empty path if that lookup fails.
fs::path FileInstaller::staging_folder() const {
  if (!target_.empty()) return target_.parent_path();
  std::error_code ec;
  return fs::temp_directory_path(ec);
}

// Builds a complete copy beside the target and renames it only after it is on the disk. A failure
// before the rename leaves the installed program as it was and removes the copy.
Status<> FileInstaller::install(int update, const std::string& version) {
  if (target_.empty()) return fail("cannot install update " + version + ": the installed program was not found");
  const fs::path dir = target_.parent_path();
  // The copy must be in the target's own folder, since a rename cannot cross file systems. For a
  // program "app" the pattern is ".app.update-XXXXXX".
  std::string temp = (dir / ("." + target_.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail("cannot install update " + version + ": " + std::strerror(errno));
  // Takes the error number as an argument because close and unlink may overwrite errno before the
  // message is built.
  auto drop = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail("cannot install update " + version + ": " + std::strerror(err));
  };
  // In the kernel, from the verified file to the new one; nothing passes through memory.
  for (loff_t from = 0;;) {
    // Reading through `from` starts at byte 0 wherever the download left the file's own position,
    // and does not move that position. One call may copy less than asked, so the loop runs until a
    // call returns 0, the end of the file.
    const ssize_t n = ::copy_file_range(update, &from, fd, nullptr, std::size_t{1} << 30, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return drop(errno);
    if (n == 0) break;
  }
  // mkstemp creates the file for its owner alone, so the program needs its execute bits set. The
  // fsync comes before the rename so that a crash cannot leave the program's name on content that
  // was never written out.
  if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) return drop(errno);
  // Not sent through drop, which would close the same descriptor a second time.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail("cannot install update " + version + ": " + std::strerror(err));
  }
  // The running process keeps the old file open under no name; the next start gets the new one.
  if (::rename(temp.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail("cannot install update " + version + ": " + std::strerror(err));
  }
  return Ok{};
}

std::shared_ptr<Installer> executable_installer() {
  std::error_code ec;
  // Resolves the link to the program's real path, so that the file itself is replaced. On an error
  // the path stays empty, and install then reports that the program was not found.
  fs::path self = fs::canonical("/proc/self/exe", ec);
  return std::make_shared<FileInstaller>(ec ? fs::path() : self);
}

UpdaterPlugin::UpdaterPlugin(std::shared_ptr<Installer> installer, UpdaterOptions options)
    : Plugin("updater"), installer_(std::move(installer)), options_(std::move(options)) {
  if (options_.target.empty()) options_.target = platform_target();
  if (options_.arch.empty()) options_.arch = platform_arch();

  // Gives a Result, so a missing or malformed id becomes the command's error reply.
  auto rid_of = [](const InvokeRequest& r) { return unsigned_arg(r.args, "rid"); };
  add_command("check", [this](InvokeRequest&& r) {
    // check takes its request by value: the coroutine needs its own copy once it is suspended.
    in_background_waiting(std::move(r), [this](const InvokeRequest& q) { return check(q); });
  });
  add_command("download", [this, rid_of](InvokeRequest&& r) {
    in_background_waiting(std::move(r),
                          [this, rid_of](const InvokeRequest& q) { return download_reply(rid_of(q), q, false); });
  });
  add_command("install", [this, rid_of](InvokeRequest&& r) {
    // Installing awaits nothing, so it runs as a plain background job, unlike the commands that
    // wait for the network.
    in_background(std::move(r), [this, rid_of](const InvokeRequest& q) -> Reply {
      BRINEWELL_TRY_VALUE(auto rid, rid_of(q));
      BRINEWELL_TRY(install(rid));
      return Json(nullptr);
    });
  });
  add_command("download_and_install", [this, rid_of](InvokeRequest&& r) {
    in_background_waiting(std::move(r),
                          [this, rid_of](const InvokeRequest& q) { return download_reply(rid_of(q), q, true); });
  });
}

// Takes the id still unparsed into success or failure, so both outcomes are answered in one place.
// The install runs only after the download has succeeded, which includes its verification.
Task<Reply> UpdaterPlugin::download_reply(Result<std::uint64_t> rid, InvokeRequest r, bool and_install) {
  if (!rid) co_return fail(rid.error());
  if (auto done = co_await download(*rid, std::move(r)); !done) co_return fail(done.error());
  if (and_install)
    if (auto done = install(*rid); !done) co_return fail(done.error());
  co_return Json(nullptr);
}

// The settings both requests share; each caller adds its own size limit and sink.
HttpGetOptions UpdaterPlugin::get_options() const {
  HttpGetOptions o;
  o.ca_file = options_.ca_file;
  o.low_speed_limit = options_.low_speed_limit;
  o.low_speed_seconds = options_.low_speed_seconds;
  return o;
}

Status<> UpdaterPlugin::initialise(const AppContext& context) {
  current_version_ = context.identity.version;
  // With these arguments a text that is not JSON gives a discarded value and no exception. That
  // value is no object, so it ends in the return below.
  auto settings = Json::parse(context.plugins_json, nullptr, false);
  if (!settings.is_object() || !settings.contains("updater")) return Ok{};  // no updater configured
  const Json& updater = settings["updater"];
  if (!updater.is_object()) return fail(std::string("the updater settings are not an object"));
  if (auto it = updater.find("endpoints"); it != updater.end() && it->is_array())
    for (const auto& e : *it)
      if (e.is_string()) endpoints_.push_back(e.get<std::string>());
  // A missing key is no error here; a check still works, and download refuses for want of it.
  pubkey_ = text_or_empty(updater, "pubkey");
  return Ok{};
}

// A failed transfer, a status outside 2xx or an answer that is no JSON object moves on to the next
// endpoint. The first one that gives an object, or 204, decides the outcome, even if that outcome
// is an error.
Task<Reply> UpdaterPlugin::check(InvokeRequest r) {
  if (endpoints_.empty()) co_return fail(std::string("update check failed: no update endpoint is configured"));
  auto current = parse_semver(current_version_);
  if (!current) co_return fail("update check failed: the running version " + current_version_ + " is not a version");
  std::string last_error;
  for (const auto& endpoint : endpoints_) {
    const std::string url = fill_endpoint(endpoint, options_.target, options_.arch, current_version_);
    // Made anew for each endpoint, so part of a failed answer cannot end up in front of the next
    // one.
    std::string body;
    HttpGetOptions o = get_options();
    o.headers = {{"Accept", "application/json"}};
    o.max_bytes = kMaxReleaseJson;
    o.sink = [&body](std::string_view chunk) {
      body.append(chunk);
      return true;
    };
    auto answer = co_await http_get(r.app->runtime(), url, std::move(o));
    if (!answer) {
      last_error = "update check failed: " + answer.error();
      continue;
    }
    if (answer->status == 204) co_return Json{{"available", false}, {"currentVersion", current_version_}};
    if (answer->status < 200 || answer->status >= 300) {
      last_error = "update check failed: the update endpoint answered HTTP " + std::to_string(answer->status);
      continue;
    }
    auto release = Json::parse(body, nullptr, false);
    if (!release.is_object()) {
      last_error = "update check failed: the update endpoint's answer is not a JSON object";
      continue;
    }
    const std::string version = text_or_empty(release, "version");
    auto offered = parse_semver(version);
    if (!offered) co_return fail("update check failed: the offered version '" + version + "' is not a version");
    // With 0.3.0 running, an offer of 0.3.0 compares as 0 and is not available, while 0.3.1
    // compares above 0 and goes on.
    if (compare_semver(*offered, *current) <= 0)
      co_return Json{{"available", false}, {"currentVersion", current_version_}};

    // The download of this platform: at the top level or under "platforms".
    std::string download = text_or_empty(release, "url");
    std::string signature = text_or_empty(release, "signature");
    const std::string platform = options_.target + "-" + options_.arch;
    // An entry such as "linux-x86_64" replaces the address and the signature together, so one
    // taken from the top level is never paired with the other from the platform.
    if (auto p = release.find("platforms"); p != release.end() && p->is_object() && p->contains(platform)) {
      download = text_or_empty((*p)[platform], "url");
      signature = text_or_empty((*p)[platform], "signature");
    }
    if (download.empty()) co_return fail("update " + version + " has no download for " + platform);
    if (signature.empty()) co_return fail("update " + version + " is refused: it carries no signature");

    std::uint64_t rid;
    {
      std::lock_guard lock(mutex_);
      // Ids start at 1 and only grow, so an id that was installed is not given out again.
      rid = next_rid_++;
      updates_[rid] = Update{version, download, signature, nullptr};
    }
    co_return Json{{"available", true},
                   {"rid", rid},
                   {"currentVersion", current_version_},
                   {"version", version},
                   {"date", release.contains("pub_date") ? release["pub_date"] : Json(nullptr)},
                   {"body", release.contains("notes") ? release["notes"] : Json(nullptr)},
                   {"rawJson", release}};
  }
  co_return fail(last_error);
}

Task<Status<>> UpdaterPlugin::download(std::uint64_t rid, InvokeRequest r) {
  Update update;
  {
    std::lock_guard lock(mutex_);
    auto it = updates_.find(rid);
    if (it == updates_.end()) co_return fail("update resource id " + std::to_string(rid) + " is invalid");
    // A copy, so the lock is released before the transfer, which may take long.
    update = it->second;
  }
  // A second download of the same id succeeds at once, without a transfer or events.
  if (update.verified) co_return Ok{};
  if (pubkey_.empty()) co_return fail("update " + update.version + " is refused: no public key is configured");
  if (!installer_) co_return fail("update " + update.version + " could not be downloaded: no installer");
  // Progress goes to the calling window under the event name the page gave.
  const std::string channel = optional_text(r.args, "onEvent").value_or("");
  auto report = [&](const char* kind, Json data) {
    if (!channel.empty() && r.app)
      (void)r.app->emit_to(r.access.window_label, channel, json_text({{"event", kind}, {"data", data}}));
  };

  // The release is written to a file that has no name from the start, so whatever happens to
  // the download, nothing is left behind, and it is verified from there.
  auto held = open_staging_file(installer_->staging_folder());
  if (!held) co_return fail("update " + update.version + " could not be downloaded: " + held.error());
  const int fd = (*held)->get();
  int write_error = 0;
  bool started = false;
  std::uint64_t last = 0;
  HttpGetOptions o = get_options();
  o.max_bytes = kMaxUpdate;
  // The sink and the progress handler refer to locals of this coroutine, which stay alive while it
  // waits for http_get. Returning false after a failed write stops the transfer.
  o.sink = [&](std::string_view chunk) {
    write_error = write_all(fd, chunk.data(), chunk.size());
    return write_error == 0;
  };
  // `received` is the running sum, while the page gets differences: 4000 and then 10000 are
  // reported as 4000 and 6000. "Started" goes out with the first call, when the total may be
  // known.
  o.progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
    if (!started) report("Started", {{"contentLength", total ? Json(*total) : Json(nullptr)}});
    started = true;
    report("Progress", {{"chunkLength", received - last}});
    last = received;
  };
  auto answer = co_await http_get(r.app->runtime(), update.url, std::move(o));
  // Looked at before the transfer's own result, so a full disk is reported as such and not as a
  // broken transfer.
  if (write_error)
    co_return fail("update " + update.version + " could not be downloaded: " + std::strerror(write_error));
  if (!answer) co_return fail("update " + update.version + " could not be downloaded: " + answer.error());
  if (answer->status < 200 || answer->status >= 300)
    co_return fail("update " + update.version + " could not be downloaded: the server answered HTTP " +
                   std::to_string(answer->status));
  // Works on the same open file that install later copies; it is not reopened by name in between.
  auto comment = verify_minisign_file(fd, update.signature, pubkey_);
  if (!comment) co_return fail("update " + update.version + " is refused: " + comment.error());
  // The endpoint's description is not covered by the signature, so a validly signed 0.3.0 could be
  // announced as 0.4.0. Comparing with the signed name refuses that.
  if (auto bound = check_signed_version(*comment, update.version); !bound)
    co_return fail("update " + update.version + " is refused: " + bound.error());
  report("Finished", nullptr);
  std::lock_guard lock(mutex_);
  // Looked up again because the entry may have been installed and erased during the transfer; the
  // file is then let go with `held`.
  auto it = updates_.find(rid);
  if (it != updates_.end()) it->second.verified = std::move(*held);
  co_return Ok{};
}

// For "brinewell_0.3.0_amd64.AppImage", "brinewell" is no version and "0.3.0" is. It passes if the
// offer is 0.3.0 and the running version is older, such as 0.2.9.
Status<> UpdaterPlugin::check_signed_version(const std::string& trusted_comment, const std::string& offered) const {
  const auto file = signed_file_name(trusted_comment);
  if (!file) return fail(std::string("its signature names no release file"));
  const auto signed_version = version_in_file_name(*file);
  if (!signed_version) return fail("the signed file \"" + *file + "\" names no version");
  const auto offered_version = parse_semver(offered);
  if (!offered_version || compare_semver(*signed_version, *offered_version) != 0)
    return fail("its signature is for \"" + *file + "\", not for release " + offered);
  const auto current = parse_semver(current_version_);
  if (!current || compare_semver(*signed_version, *current) <= 0)
    return fail("release " + offered + " is not newer than the running " + current_version_);
  return Ok{};
}

Status<> UpdaterPlugin::install(std::uint64_t rid) {
  Update update;
  {
    std::lock_guard lock(mutex_);
    auto it = updates_.find(rid);
    if (it == updates_.end()) return fail("update resource id " + std::to_string(rid) + " is invalid");
    if (!it->second.verified) return fail("update " + it->second.version + " has not been downloaded and verified");
    // Taking the entry out under the lock lets one caller alone install it. If the installation
    // then fails, the page has to check and download again.
    update = std::move(it->second);
    updates_.erase(it);
  }
  if (!installer_) return fail("cannot install update " + update.version + ": no installer");
  // Called without the lock, so copying a large file does not hold up other commands. `update`
  // keeps the file open meanwhile.
  return installer_->install(update.verified->get(), update.version);
}

}  // namespace brinewell::host::plugins
