// The lenient FASTQ reader over arbitrary bytes, as plain text and as gzip data.
#include "brinewell/classifier/fastq.hpp"

using namespace brinewell::classifier;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemorySource plain({data, size});
  (void)read_sequences_from(plain);
  auto gz = make_gzip_source(std::make_unique<MemorySource>(std::span<const std::uint8_t>(data, size)));
  (void)read_sequences_from(*gz);
  return 0;
}
