#pragma once
// Version-4 ids for a million rows: random bytes drawn from the operating system a page at a
// time, where one getrandom call per id would cost a system call per row.
#include <array>
#include <cstddef>
#include <cstdint>

#include "src/lib/uuid.hpp"

namespace brinewell::ctd {

class UuidSource {
 public:
  UuidBytes next();

 private:
  void refill();
  std::array<std::uint8_t, 4096> pool_{};
  std::size_t used_ = pool_.size();
};

}  // namespace brinewell::ctd
