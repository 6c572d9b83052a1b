#pragma once
// The one gzip inflater of every module: the read files, the reference database files and the
// downloads are all unpacked by it. It reports what went wrong as a kind; each module words its
// failures in its own texts. Its compressed input is read in requests of 32,768 bytes.
//
// An input that can be read again from an earlier offset is inflated by ISA-L (igzip), at about
// four times zlib's rate. Its answers are zlib's: when ISA-L refuses a member, or the input ends
// inside one, the member is read again from its start by zlib, whose output goes on from where
// ISA-L's stopped and whose verdict (with its text) is the one given. An input that cannot be
// read again is inflated by zlib throughout.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace brinewell::gzip {

inline constexpr std::size_t input_request_size = 32768;

enum class Members {
  First,  // the first member only; what follows it is not read, and no member at all is cut short
  All,    // every member in turn, as one stream; no member at all is an empty stream; zero bytes
          // after a member up to the end of the input are padding, as gzip reads them
};

enum class Failure {
  None,
  SetUp,  // the inflater could not be set up (no memory)
  OutOfMemory,
  CutShort,        // the input ended inside a member
  NeedDictionary,  // the data asks for a preset dictionary
  Corrupt,         // the data is not gzip, or is damaged
  Unexpected,      // any other refusal of zlib
  Input,           // reading the compressed input failed; the input holds its own error
};

struct Inflated {
  std::size_t size = 0;  // bytes written; 0 without a failure: the stream has ended
  Failure failure = Failure::None;
  const char* message = nullptr;  // zlib's text, when it gave one

  explicit operator bool() const { return failure == Failure::None; }
};

// Where the compressed bytes come from: fills up to `size` bytes and gives their number, 0 at the
// end of the input, or nullopt when the read failed (the input keeps its error for its owner).
// An input that can be read again says so, and goes back to `offset` bytes after the first byte
// it gave (false when that failed; the input keeps its error).
class CompressedInput {
 public:
  virtual std::optional<std::size_t> fill(unsigned char* into, std::size_t size) = 0;
  virtual bool rereadable() const { return false; }
  virtual bool read_again_from(std::uint64_t /*offset*/) { return false; }

 protected:
  ~CompressedInput() = default;
};

class Inflater {
 public:
  explicit Inflater(Members members);
  Inflater(Inflater&&) noexcept;
  Inflater& operator=(Inflater&&) = delete;
  ~Inflater();

  // Up to `size` bytes of the decompressed stream; at least one unless it has ended or failed.
  // Every call is given the same input.
  Inflated read(CompressedInput& input, char* into, std::size_t size);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace brinewell::gzip
