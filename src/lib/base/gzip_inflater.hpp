#pragma once
// The one gzip inflater (zlib) of every module: the read files, the reference database files and
// the downloads are all unpacked by it. It reports what went wrong as a kind; each module words
// its failures in its own texts. Its compressed input is read in requests of 32,768 bytes.
#include <cstddef>
#include <memory>
#include <optional>

namespace brinewell::gzip {

inline constexpr std::size_t input_request_size = 32768;

enum class Members {
  First,  // the first member only; what follows it is not read, and no member at all is cut short
  All,    // every member in turn, as one stream; no member at all is an empty stream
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
class CompressedInput {
 public:
  virtual std::optional<std::size_t> fill(unsigned char* into, std::size_t size) = 0;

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
  Inflated read(CompressedInput& input, char* into, std::size_t size);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace brinewell::gzip
