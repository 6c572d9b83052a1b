#pragma once
// The longest line a read file may hold, for every reader of read files. It is far beyond any
// sequencing read (the longest ever read are a few million bases) and small enough that a line
// can be held a few times over; a longer line is damage (a failed copy full of zeros, a device
// named as a file) and ends the reading with this error instead of growing without end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brinewell {

inline constexpr std::size_t max_read_line_bytes = std::size_t{64} << 20;

// "line N of FILE is longer than MAX bytes"; lines are counted from 1, the line feed is not part
// of a line's length.
std::string line_too_long_text(std::uint64_t line_number, std::string_view file, std::size_t max_bytes);

}  // namespace brinewell
