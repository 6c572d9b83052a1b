#pragma once
// The sequence command's reply made while it is sent: {"status":..,"report":{..}} with its three
// lists, made part by part as the page asks. The report rows are few and made whole; each per-read
// row is made from the engine's record of the read when its part is made; the raw read rows come
// from the read files, read again part by part. A file that is not as the check found it fails the
// reply with an error naming the file.
#include <memory>
#include <string>
#include <vector>

#include "brinewell/classifier/record_part.hpp"
#include "host/core/reply_source.hpp"
#include "src/krakenuniq/check_read_files.hpp"
#include "src/krakenuniq/sequence_rows.hpp"

namespace brinewell::krakenuniq {

struct SequenceReplyInput {
  std::string status;
  std::string report_rows;                            // the report rows' JSON, joined by commas
  std::vector<classifier::RecordPart> records;        // one record per read, in read order
  std::shared_ptr<const ProcessedRowIds> record_ids;  // the per-read rows' ids; null without records
  std::vector<CheckedFile> files;
  std::shared_ptr<const ProcessingIds> raw_ids;  // the raw read rows' ids, as received
};

// Each part is about `part_bytes` long (the host hands over parts of at most its own size).
host::ReplySourcePtr sequence_reply(SequenceReplyInput input, std::size_t part_bytes);

// The error of a file that is not as it was when it was checked.
std::string changed_file_text(const std::string& path);

}  // namespace brinewell::krakenuniq
