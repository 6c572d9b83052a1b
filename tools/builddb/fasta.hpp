#pragma once
// FASTA reading for the database builder (plain, or gzip by the ".gz" extension).
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "brinewell/classifier/result.hpp"

namespace brinewell::builddb {

// Calls fn(header, sequence) for every record; header is the text after ">".
classifier::Status read_fasta(const std::filesystem::path& path,
                              const std::function<void(std::string_view, std::string_view)>& fn);

}  // namespace brinewell::builddb
