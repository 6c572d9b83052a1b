#pragma once
// The body of resources_in_place: which files of the reference-file list are not yet usable, so
// that a start without a network connection can go on when nothing needs fetching. It reads the
// folder and the list only: it creates, fetches and changes nothing.
#include <string>
#include <vector>

#include "host/app.hpp"
#include "host/result.hpp"

namespace brinewell {

// The list's file names, in list order, whose final file is not under its own name (a file under
// its own name counts as verified). Empty when every file is in place. Fails with the texts of
// download_resources for a resource directory that cannot be resolved and a list that cannot be
// loaded.
Result<std::vector<std::string>> resources_in_place(const host::AppHandle& app);

}  // namespace brinewell
