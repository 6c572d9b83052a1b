#pragma once
// What the engine's load demands of a database file, applied to an unpacked copy before it
// replaces the file: the header and size rules of database.kdb and database.idx. The size its
// header gives bounds the unpacking itself, so a small ".gz" cannot unpack into more than the
// load would ever take. Every file, the taxonomy and the counts too, is bounded by the memory the
// machine has available, since the load reads each whole; the taxonomy and the counts are
// then checked by the taxonomy's own reading.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brinewell/classifier/krakendb.hpp"
#include "host/result.hpp"

namespace brinewell::krakenuniq {

class UnpackedDatabaseCheck {
 public:
  // The rules follow from the target's file name; messages name the target, as the load would.
  explicit UnpackedDatabaseCheck(const std::string& target);
  // With the memory available given (nothing: unknown).
  UnpackedDatabaseCheck(const std::string& target, std::optional<std::uint64_t> memory);

  // Takes the next unpacked bytes; fails as soon as they are more than the file may hold, or its
  // header is refused.
  Status<std::string> take(const char* data, std::size_t size);
  // The load's own checks on the complete copy at `path`.
  Status<std::string> check_file(const std::string& path) const;

 private:
  enum class Kind { Text, Kdb, Index, Taxonomy, Counts };
  Status<std::string> check_loaded(classifier::SharedBytes bytes) const;
  Kind kind_ = Kind::Text;
  std::string name_;
  std::vector<std::uint8_t> header_;
  std::optional<std::uint64_t> limit_;
  std::uint64_t taken_ = 0;
  std::optional<std::uint64_t> memory_;
};

}  // namespace brinewell::krakenuniq
