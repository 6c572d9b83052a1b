/*
 * Builds a raw read row from one FASTQ record. The header is split at white space, and recognised
 * tokens become offset spans into the row's own header text, or numbers for read and ch, so no
 * field text is copied. The quality median comes from a count of byte values.
 * build_raw_sequence_row joins these steps, and their order matters because it moves the record's
 * texts into the row.
 */
#include "src/krakenuniq/raw_sequence_row.hpp"

#include <array>
#include <charconv>

#include "base/unicode_space.hpp"

namespace brinewell::krakenuniq {

namespace {

// A signed 32-bit decimal with an optional leading "+" or "-"; nullopt otherwise.
std::optional<std::int32_t> parse_i32(std::string_view text) {
  // from_chars takes a leading "-" but no "+", so the "+" is cut off here; "+-5" is turned away
  // first, since the rest would parse as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int32_t value = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow sets ec, and leftover text such as the "a" of "12a" leaves ptr short of the end.
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

double quality_median(std::string_view quality) {
  const std::size_t n = quality.size();
  if (n == 0) return 0;
  // Counting the byte values gives the sorted order without sorting or allocating.
  std::array<std::size_t, 256> counts{};
  for (unsigned char c : quality) ++counts[c];
  auto byte_at = [&](std::size_t position) {
    std::size_t seen = 0;
    for (std::size_t v = 0; v < 256; ++v) {
      seen += counts[v];
      // Positions count from 0 in sorted order: for bytes 33, 33, 73, 73, seen is 2 at value 33,
      // so position 1 gives 33 and position 2 gives 73; the median is 53.
      if (seen > position) return static_cast<double>(v);
    }
    return 0.0;
  };
  if (n % 2 == 1) return byte_at((n - 1) / 2);
  return (byte_at(n / 2 - 1) + byte_at(n / 2)) / 2.0;
}

namespace {

// Fills the header fields of a row from its header text.
void read_header_fields(RawSequenceRow& row) {
  struct Prefix {
    std::string_view text;
    TextSpan RawSequenceRow::*field;  // null for read and ch
    std::int32_t RawSequenceRow::*number;
  };
  static const Prefix prefixes[] = {
      {"runid=", &RawSequenceRow::run_id, nullptr},
      {"read=", nullptr, &RawSequenceRow::read},
      {"ch=", nullptr, &RawSequenceRow::ch},
      {"start_time=", &RawSequenceRow::start_time, nullptr},
      {"sample_id=", &RawSequenceRow::sample_id_fastq, nullptr},
      {"barcode=", &RawSequenceRow::barcode, nullptr},
      {"barcode_alias=", &RawSequenceRow::barcode_alias, nullptr},
      {"flow_cell_id=", &RawSequenceRow::flow_cell_id, nullptr},
      {"protocol_group_id=", &RawSequenceRow::protocol_group_id, nullptr},
      {"basecall_model_version_id=", &RawSequenceRow::basecall_model_version_id, nullptr},
  };
  const std::string_view header = row.header;
  auto span = [](std::size_t pos, std::size_t len) {
    return TextSpan{static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(len)};
  };
  auto handle = [&](std::size_t start, std::size_t end) {
    std::string_view token = header.substr(start, end - start);
    // For "@abc" at offset 0 the span has start 1 and length 3; a token of only "@" gives an empty
    // span.
    if (token.front() == '@') {
      std::size_t at = token.find_first_not_of('@');
      if (at == std::string_view::npos) at = token.size();
      row.feature_id = span(start + at, token.size() - at);
      return;
    }
    for (const auto& p : prefixes) {
      // The "=" is part of the prefix, so "barcode=" does not match a "barcode_alias=" token. A
      // repeated key overwrites the earlier value, and a number that does not parse becomes 0.
      if (!token.starts_with(p.text)) continue;
      std::size_t rest = start + p.text.size();
      if (p.field)
        row.*(p.field) = span(rest, end - rest);
      else
        row.*(p.number) = parse_i32(header.substr(rest, end - rest)).value_or(0);
      return;
    }
  };
  // Tokens are the runs between Unicode white space.
  std::size_t i = 0, token_start = std::string_view::npos;
  while (i < header.size()) {
    std::size_t space = unicode::space_length_at(header, i);
    if (space) {
      if (token_start != std::string_view::npos) handle(token_start, i);
      token_start = std::string_view::npos;
      i += space;
      continue;
    }
    if (token_start == std::string_view::npos) token_start = i;
    ++i;
  }
  if (token_start != std::string_view::npos) handle(token_start, header.size());
}

}  // namespace

RawSequenceRow build_raw_sequence_row(io::FastqRecord&& record, std::shared_ptr<const ProcessingIds> ids,
                                      UuidSource& fresh) {
  RawSequenceRow row;
  row.header = std::move(record.header);
  // Needs row.header in place already, since the spans are offsets into it.
  read_header_fields(row);
  // Must come before record.quality is moved away below.
  row.quality_median = quality_median(record.quality);
  row.id = fresh.next();
  row.sequence = std::move(record.sequence);
  row.quality = std::move(record.quality);
  row.ids = std::move(ids);
  return row;
}

}  // namespace brinewell::krakenuniq
