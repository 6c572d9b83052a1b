#include "src/krakenuniq/unpack_database_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "src/io/byte_source.hpp"
#include "src/krakenuniq/decompress_database_file.hpp"
#include "src/krakenuniq/unpack_lock.hpp"

namespace brinewell::krakenuniq {
namespace {

std::vector<const std::string*> targets_of(const DatabasePaths& paths) {
  return {&paths.database.kdb, &paths.database.idx, &paths.database.taxdb, &paths.database.counts};
}

bool any_compressed(const DatabasePaths& paths) {
  struct stat info {};
  for (const std::string* target : targets_of(paths))
    if (::stat((*target + ".gz").c_str(), &info) == 0) return true;
  return false;
}

// Regular files of the folder named like the temporary copy of one of the database files. Only
// an unpacking that holds the lock writes such a file, so under the lock every one is a leftover.
std::vector<std::filesystem::path> leftovers_in(const std::filesystem::path& folder, const DatabasePaths& paths) {
  std::vector<std::string> prefixes;
  for (const std::string* target : targets_of(paths))
    prefixes.push_back(std::filesystem::path(*target).filename().native() + unpacking_suffix);
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  // A folder that does not exist or cannot be listed holds nothing this step could remove.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    bool named = false;
    for (const std::string& prefix : prefixes)
      named = named || (name.size() > prefix.size() && name.starts_with(prefix));
    std::error_code type_ec;
    if (named && it->symlink_status(type_ec).type() == std::filesystem::file_type::regular) found.push_back(it->path());
  }
  return found;
}

void remove_leftovers(const std::filesystem::path& folder, const DatabasePaths& paths) {
  for (const auto& leftover : leftovers_in(folder, paths)) {
    const std::string shown = path_text(leftover);
    if (::unlink(leftover.c_str()) == 0) {
      std::cout << "Removed leftover of an interrupted unpacking: " << shown << '\n' << std::flush;
    } else if (errno != ENOENT) {
      std::cerr << "Failed to remove leftover " << shown << ": " << io::os_error_text(errno) << '\n' << std::flush;
    }
  }
}

}  // namespace

Status<AppError> unpack_database_files(const std::filesystem::path& folder, const DatabasePaths& paths) {
  const bool compressed = any_compressed(paths);
  if (!compressed && leftovers_in(folder, paths).empty()) return Ok{};

  auto lock = UnpackLock::acquire(folder);
  if (!lock) {
    if (compressed) return fail(AppError::other(std::move(lock).error()));
    std::cerr << lock.error() << '\n' << std::flush;  // only leftovers waited: the run goes on
    return Ok{};
  }
  remove_leftovers(folder, paths);
  // A run that waited for the lock finds the files that the run before it unpacked in place.
  for (const std::string* target : targets_of(paths)) {
    if (auto unpacked = decompress_database_file(*target); !unpacked) return unpacked;
  }
  return Ok{};
}

}  // namespace brinewell::krakenuniq
