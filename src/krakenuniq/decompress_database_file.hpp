#pragma once
// Unpacks a reference database file left compressed beside its final name ("<target>.gz").
#include <string>

#include "host/result.hpp"
#include "src/lib/app_error.hpp"

namespace brinewell::krakenuniq {

// When "<target>.gz" exists: unpacks its first gzip member into a temporary file beside the
// target, renames that over the target once the copy is complete, and removes the ".gz" file.
// A failed unpacking leaves the target as it was. Without a ".gz" file it does nothing.
Status<AppError> decompress_database_file(const std::string& target);

}  // namespace brinewell::krakenuniq
