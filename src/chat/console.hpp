#pragma once
// The command's console lines. Each line is written with one stdio call, which holds the stream's
// lock for its whole length, so lines of concurrent commands never interleave. Without a console
// the line is lost and the command goes on.
#include <string_view>

namespace brinewell::chat {

void print_line(std::string_view line);        // standard output
void print_error_line(std::string_view line);  // standard error

}  // namespace brinewell::chat
