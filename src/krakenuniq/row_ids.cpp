#include "src/krakenuniq/row_ids.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace brinewell::krakenuniq {

RowId RowIdSource::next() {
  if (used_ + 16 > pool_.size()) {
    std::size_t got = 0;
    while (got < pool_.size()) {
      ssize_t n = getrandom(pool_.data() + got, pool_.size() - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        std::abort();  // no random source: no ids can be made
      }
      got += static_cast<std::size_t>(n);
    }
    used_ = 0;
  }
  RowId id;
  std::memcpy(id.data(), pool_.data() + used_, 16);
  used_ += 16;
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
  return id;
}

void format_row_id(const RowId& id, char* out) {
  static constexpr char hex[] = "0123456789abcdef";
  std::size_t p = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[p++] = '-';
    out[p++] = hex[id[i] >> 4];
    out[p++] = hex[id[i] & 0xF];
  }
}

std::string row_id_text(const RowId& id) {
  std::string out(36, '\0');
  format_row_id(id, out.data());
  return out;
}

std::optional<std::string> normalised_uuid(std::string_view text) {
  auto bytes = parse_uuid(text);
  if (!bytes) return std::nullopt;
  return format_uuid(*bytes);
}

}  // namespace brinewell::krakenuniq
