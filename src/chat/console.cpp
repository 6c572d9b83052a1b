/*
 * Writes whole lines to the standard streams, ignoring failures.
 */
#include "src/chat/console.hpp"

#include <cstdio>
#include <string>

namespace brinewell::chat {
namespace {
void write_line(std::FILE* stream, std::string_view line) {
  std::string whole(line);
  whole.push_back('\n');
  std::fwrite(whole.data(), 1, whole.size(), stream);
  // Without the flush, a line sent to a pipe or file could wait in the buffer.
  std::fflush(stream);
}
}  // namespace

void print_line(std::string_view line) { write_line(stdout, line); }
void print_error_line(std::string_view line) { write_line(stderr, line); }

}  // namespace brinewell::chat
