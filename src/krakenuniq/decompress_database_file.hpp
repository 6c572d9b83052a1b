#pragma once
// Unpacks a reference database file left compressed beside its final name ("<target>.gz").
#include <string>

#include "host/result.hpp"
#include "src/lib/app_error.hpp"

namespace brinewell::krakenuniq {

// The temporary copy beside the target is named "<target>" + this suffix + 16 hex digits.
inline constexpr const char* unpacking_suffix = ".unpacking-";

// When "<target>.gz" exists: unpacks every gzip member in turn, as gzip does, into a temporary
// file beside the target, renames that over the target once the copy is complete, and removes
// the ".gz" file. The copy must pass the load's header and size rules for its file
// (UnpackedDatabaseCheck) before it replaces the target. A failed unpacking (an empty, damaged or
// refused file included) leaves the target and the ".gz" file as they were. Without a ".gz" file it does nothing. Callers serialise it per folder (UnpackLock).
Status<AppError> decompress_database_file(const std::string& target);

}  // namespace brinewell::krakenuniq
