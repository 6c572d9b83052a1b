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

#include "host/plugins/plugin.hpp"

namespace brinewell::host::plugins {

// Puts a verified update in place of the installed program.
class Installer {
 public:
  virtual ~Installer() = default;
  virtual Status<> install(std::string_view bytes, const std::string& version) = 0;
};

// Replaces `target` with the update's bytes in one rename, so the program is either the old one
// or the new one, never half of each.
class FileInstaller final : public Installer {
 public:
  explicit FileInstaller(std::filesystem::path target) : target_(std::move(target)) {}
  Status<> install(std::string_view bytes, const std::string& version) override;

 private:
  std::filesystem::path target_;
};

// The running program's own file.
std::shared_ptr<Installer> executable_installer();

struct UpdaterOptions {
  std::string target;   // "linux", "darwin" or "windows"; this platform's by default
  std::string arch;     // "x86", "x86_64", "arm" or "aarch64"; this processor's by default
  std::string ca_file;  // extra trust anchors for the endpoint (tests)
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
    std::optional<std::string> verified;  // the downloaded bytes, once their signature verified
  };
  Result<nlohmann::json> check();
  Status<> download(std::uint64_t rid, const InvokeRequest& r);
  Status<> install(std::uint64_t rid);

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
