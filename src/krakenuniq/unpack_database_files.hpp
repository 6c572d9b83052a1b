#pragma once
// The unpacking step of the sequence command for one resources folder: under the folder's unpack
// lock, removes what killed runs left half unpacked, then unpacks every database file still
// compressed beside its final name.
#include <filesystem>

#include "host/result.hpp"
#include "src/krakenuniq/database_paths.hpp"
#include "src/lib/app_error.hpp"

namespace brinewell::krakenuniq {

// Without a ".gz" database file or a leftover nothing is locked or written. The first failure of
// `decompress_database_file` is returned unchanged; a lock that cannot be taken while a ".gz"
// file waits is `Other` with the lock's message. Leftovers that cannot be removed are reported
// on the error stream and do not fail the run.
Status<AppError> unpack_database_files(const std::filesystem::path& folder, const DatabasePaths& paths);

}  // namespace brinewell::krakenuniq
