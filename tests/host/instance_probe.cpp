// instance_probe FOLDER HAND_OVERS MAX_MS [ARGS...]: takes part in the single-instance protocol
// as a start of the program would. The primary prints "primary", then one line per start handed
// over to it, and ends after HAND_OVERS of them or MAX_MS; a later start prints "handed over".
// Errors print "error: ...".
#include <poll.h>

#include <chrono>
#include <iostream>
#include <string>

#include "host/core/single_instance.hpp"

int main(int argc, char** argv) {
  using namespace brinewell::host;
  if (argc < 4) return 2;
  auto acquired = acquire_single_instance(argv[1], current_instance_message(argc, argv), std::chrono::seconds(10));
  if (!acquired) {
    std::cout << "error: " << acquired.error() << std::endl;
    return 1;
  }
  if (!*acquired) {
    std::cout << "handed over" << std::endl;
    return 0;
  }
  std::cout << "primary" << std::endl;
  auto& guard = **acquired;
  const int wanted = std::stoi(argv[2]);
  int received = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::stoi(argv[3]));
  while (received < wanted && std::chrono::steady_clock::now() < end) {
    pollfd p{guard.listen_fd(), POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    while (auto m = guard.accept_one()) {
      ++received;
      std::cout << "from " << m->cwd;
      for (std::size_t i = 4; i < m->argv.size(); ++i) std::cout << " " << m->argv[i];
      std::cout << std::endl;
    }
  }
  return 0;
}
