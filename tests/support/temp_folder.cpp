#include "tests/support/temp_folder.hpp"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace brinewell::testing {

TempFolder::TempFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::abort();  // a test without its folder would write into someone else's
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace brinewell::testing
