// The strict FASTQ reader read two ways over arbitrary bytes: line by line on one thread (each
// record then checked in order) and in parallel parts. Both must give the same records or the same error, for every part size, read
// size, failing read, trimming and line limit; any difference is a crash.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "src/io/fastq_parts.hpp"
#include "src/io/line_reader.hpp"

using namespace brinewell;

namespace {

// Bytes from memory, at most `step` per request; the request numbered `fail_at` fails. As with
// files and the decompressor, a source that has told its end stays at its end.
class StepSource final : public io::ByteSource {
 public:
  StepSource(std::string_view bytes, std::size_t step, std::size_t fail_at)
      : bytes_(bytes), step_(step), fail_at_(fail_at) {}
  Result<std::size_t> read(char* into, std::size_t size) override {
    if (ended_) return 0;
    if (requests_++ == fail_at_) return fail(std::string("read failed"));
    const std::size_t n = std::min({size, step_, bytes_.size() - at_});
    std::memcpy(into, bytes_.data() + at_, n);
    at_ += n;
    ended_ = n == 0;
    return n;
  }

 private:
  std::string_view bytes_;
  std::size_t step_, fail_at_, at_ = 0, requests_ = 0;
  bool ended_ = false;
};

struct Outcome {
  std::vector<io::FastqRecord> records;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

struct Settings {
  io::Trim trim;
  std::size_t step, fail_at, part_size;
  io::LineLimit limit;
};

Outcome line_by_line(std::string_view bytes, const Settings& s) {
  StepSource source(bytes, s.step, s.fail_at);
  io::LineReader reader(source, s.limit);
  auto records = io::read_records(reader, s.trim);
  if (!records) return {{}, io::display_text(records.error())};
  // The first bad record in stream order, which the parts report (the pool's check reports any
  // one of several).
  for (const auto& record : *records)
    if (auto bad = io::check_fastq_record(record))
      return {{}, io::display_text(io::SequenceParseError::malformed(*bad))};
  return {std::move(records).value(), ""};
}

Outcome in_parts(std::string_view bytes, const Settings& s) {
  StepSource source(bytes, s.step, s.fail_at);
  std::mutex mutex;
  std::map<std::size_t, std::vector<io::FastqRecord>> parts;
  auto read = io::read_records_in_parts(
      source, s.trim,
      [&](std::size_t index, std::vector<io::FastqRecord>&& records) {
        std::lock_guard lock(mutex);
        parts[index] = std::move(records);
      },
      s.part_size, s.limit);
  if (!read) return {{}, io::display_text(read.error())};
  if (*read != parts.size()) std::abort();  // every part is handed over once
  Outcome out;
  for (auto& [index, records] : parts)
    for (auto& r : records) out.records.push_back(std::move(r));
  return out;
}

}  // namespace

// The first four bytes choose the settings; the rest is the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  Settings s{
      .trim = data[0] & 1 ? io::Trim::Both : io::Trim::End,
      .step = data[0] & 2 ? std::size_t{1} + static_cast<std::size_t>(data[1] % 64) : SIZE_MAX,
      .fail_at = data[0] & 4 ? static_cast<std::size_t>(data[2] % 32) : SIZE_MAX,
      .part_size = std::size_t{1} + static_cast<std::size_t>(data[3] % 128),
      .limit = {"fuzz.fastq",
                data[0] & 8 ? std::size_t{1} + static_cast<std::size_t>(data[1] / 4) : max_read_line_bytes},
  };
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 4, size - 4);
  if (line_by_line(bytes, s) != in_parts(bytes, s)) std::abort();
  return 0;
}
