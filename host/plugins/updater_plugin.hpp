#pragma once
// The updater: asks the configured endpoint whether a newer release exists, downloads it, and
// installs it only when its minisign signature verifies against the configured public key.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/core/task.hpp"
#include "host/plugins/fs_scope.hpp"
#include "host/plugins/http_get.hpp"
#include "host/plugins/plugin.hpp"

namespace brinewell::host::plugins {

// Puts a verified update in place of the installed program.
class Installer {
 public:
  virtual ~Installer() = default;
  // Where a download is held until it is installed: a folder on the disk, not in memory.
  virtual std::filesystem::path staging_folder() const = 0;
  // Installs the content of the open file `update` (read from its start).
  virtual Status<> install(int update, const std::string& version) = 0;
};

// Replaces `target` with the update in one rename, so the program is either the old one or the
// new one, never half of each. Downloads are held beside it.
class FileInstaller final : public Installer {
 public:
  explicit FileInstaller(std::filesystem::path target) : target_(std::move(target)) {}
  std::filesystem::path staging_folder() const override;
  Status<> install(int update, const std::string& version) override;

 private:
  std::filesystem::path target_;
};

// The running program's own file.
std::shared_ptr<Installer> executable_installer();

struct UpdaterOptions {
  std::string target;   // "linux", "darwin" or "windows"; this platform's by default
  std::string arch;     // "x86", "x86_64", "arm" or "aarch64"; this processor's by default
  std::string ca_file;  // extra trust anchors for the endpoint (tests)
  // A transfer slower than this many bytes a second for that many seconds fails.
  long low_speed_limit = 1024;
  long low_speed_seconds = 30;
};

// The endpoint with {{target}}, {{arch}} and {{current_version}} filled in.
std::string fill_endpoint(std::string endpoint, const std::string& target, const std::string& arch,
                          const std::string& current_version);

class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(std::shared_ptr<Installer> installer, UpdaterOptions options = {});
  Status<> initialise(const AppContext& context) override;

 private:
  struct Update {
    std::string version;
    std::string url;
    std::string signature;
    // The downloaded release, once its signature verified: an unnamed file in the staging folder.
    std::shared_ptr<Fd> verified;
  };
  Task<Result<nlohmann::json>> check(InvokeRequest r);
  Task<Status<>> download(std::uint64_t rid, InvokeRequest r);
  Task<Result<nlohmann::json>> download_reply(Result<std::uint64_t> rid, InvokeRequest r, bool and_install);
  // Ok when the signed file is the offered release and that release is newer than this one.
  Status<> check_signed_version(const std::string& trusted_comment, const std::string& offered) const;
  Status<> install(std::uint64_t rid);
  HttpGetOptions get_options() const;

  std::shared_ptr<Installer> installer_;
  UpdaterOptions options_;
  std::vector<std::string> endpoints_;
  std::string pubkey_;
  std::string current_version_;
  std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, Update> updates_;
};

}  // namespace brinewell::host::plugins
