#pragma once
// The raw read row of one FASTQ record: the header's key=value fields and the quality median.
#include <cstdint>
#include <memory>
#include <string_view>

#include "src/io/fastq.hpp"
#include "src/krakenuniq/sequence_rows.hpp"

namespace brinewell::krakenuniq {

// The row of a record, taking the record's texts over. It cannot fail: the ids are not parsed.
RawSequenceRow build_raw_sequence_row(io::FastqRecord&& record, std::shared_ptr<const ProcessingIds> ids,
                                      UuidSource& fresh);

// Median of the quality line's byte values (no offset); 0 for an empty line.
double quality_median(std::string_view quality);

}  // namespace brinewell::krakenuniq
