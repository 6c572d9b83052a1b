/*
 * Cuts each id from the next unused pool bytes; used_ starts at the pool's end, so the first call
 * refills.
 */
#include "src/handle_ctd_data/uuid_source.hpp"

#include <cstring>

namespace brinewell::ctd {

void UuidSource::refill() {
  fill_random(pool_);
  used_ = 0;
}

UuidBytes UuidSource::next() {
  UuidBytes b;
  if (used_ + b.size() > pool_.size()) refill();
  std::memcpy(b.data(), pool_.data() + used_, b.size());
  used_ += b.size();
  stamp_uuid_v4(b);
  return b;
}

}  // namespace brinewell::ctd
