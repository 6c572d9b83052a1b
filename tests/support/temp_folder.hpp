#pragma once
// A folder of the test's own under the system's temporary folder, made with a name no other
// test or process can hold, and removed with all it holds when the object goes.
#include <filesystem>
#include <string>

namespace brinewell::testing {

class TempFolder {
 public:
  // `prefix`: the start of the folder's name, which says whose folder it is.
  explicit TempFolder(const std::string& prefix = "brinewell-test-");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace brinewell::testing
