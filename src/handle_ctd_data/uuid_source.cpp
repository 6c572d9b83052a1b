#include "src/handle_ctd_data/uuid_source.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace brinewell::ctd {

void UuidSource::refill() {
  std::size_t got = 0;
  while (got < pool_.size()) {
    ssize_t n = getrandom(pool_.data() + got, pool_.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no random source: no id can be made, as in new_uuid_v4
    }
    got += static_cast<std::size_t>(n);
  }
  used_ = 0;
}

UuidBytes UuidSource::next() {
  UuidBytes b;
  if (used_ + b.size() > pool_.size()) refill();
  std::memcpy(b.data(), pool_.data() + used_, b.size());
  used_ += b.size();
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return b;
}

}  // namespace brinewell::ctd
