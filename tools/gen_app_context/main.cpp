// gen_app_context: turns config/ and the built front end into C++ sources at build time.
//
//   gen_app_context scan DIST MANIFEST
//   gen_app_context assets DIST OUT_DIR NAME [QUALITY]
//   gen_app_context context CONFIG_DIR OUT_CPP ASSETS_FUNCTION
#include <iostream>
#include <string>

#include "tools/gen_app_context/generate.hpp"

int main(int argc, char** argv) {
  using namespace brinewell;
  auto usage = [] {
    std::cerr << "usage: gen_app_context scan DIST MANIFEST | assets DIST OUT_DIR NAME [QUALITY] | "
                 "context CONFIG_DIR OUT_CPP ASSETS_FUNCTION\n";
    return 2;
  };
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  Status<> done = Ok{};
  if (mode == "scan" && argc == 4) {
    done = gen::scan_dist(argv[2], argv[3]);
  } else if (mode == "assets" && (argc == 5 || argc == 6)) {
    int quality = argc == 6 ? std::stoi(argv[5]) : 9;
    done = gen::generate_assets(argv[2], argv[3], argv[4], quality);
  } else if (mode == "context" && argc == 5) {
    done = gen::generate_context(argv[2], argv[3], argv[4]);
  } else {
    return usage();
  }
  if (!done) {
    std::cerr << "gen_app_context: " << done.error() << "\n";
    return 1;
  }
  return 0;
}
