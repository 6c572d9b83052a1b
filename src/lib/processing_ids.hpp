#pragma once
// The five ids a processing command carries into its rows, exactly as the page sent them.
#include <string>

namespace brinewell {

struct ProcessingIds {
  std::string sample_id;
  std::string org_id;
  std::string user_id;
  std::string raw_data_id;
  std::string processed_data_id;
};

}  // namespace brinewell
