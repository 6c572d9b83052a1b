#pragma once
// The body of the native command handle_sequence_data: finds and unpacks the reference database,
// classifies the read files while a strict pass checks them, and gives the reply as a source that
// makes it part by part (the raw read rows from the files read again). Every error it can give
// comes before that: the error is the rejection's JSON text.
#include "host/app.hpp"
#include "host/core/reply_parts.hpp"
#include "host/core/reply_source.hpp"
#include "host/result.hpp"
#include "src/lib/app_error.hpp"
#include "src/lib/processing_args.hpp"

namespace brinewell::krakenuniq {

// `part_bytes`: about how long each part of the reply is made.
Result<host::ReplySourcePtr, std::string> handle_sequence_data(const host::AppHandle& app, ProcessingArgs args,
                                                               std::size_t part_bytes = host::kReplyPartBytes);

}  // namespace brinewell::krakenuniq
