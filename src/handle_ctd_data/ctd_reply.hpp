#pragma once
// The cast command's reply made while it is sent: {"status":..,"report":{"raw_data":[..],
// "processed_data":[..]}}, the same bytes as the reply made whole, a part at a time as the page
// asks for them. The rows are held as the command made them (a few dozen bytes of values each);
// only their JSON, ten times that, is made part by part.
#include <cstddef>
#include <string>

#include "host/app.hpp"
#include "host/core/reply_parts.hpp"
#include "host/core/reply_source.hpp"
#include "host/result.hpp"
#include "src/handle_ctd_data/ctd_rows.hpp"
#include "src/lib/processing_args.hpp"
#include "src/lib/processing_result.hpp"

namespace brinewell::ctd {

// Each part is about `part_bytes` long (at least one row). Every text the rows share is checked
// here, so that a text the reply cannot hold fails the call before its first byte: the error is
// the rejection's JSON text.
Result<host::ReplySourcePtr, std::string> ctd_reply(ProcessingResult<CtdReport> result, std::size_t part_bytes);

// handle_ctd_data with its reply made so: every error it can give (the command's own, a text the
// reply cannot hold) comes before the first byte, as the rejection's JSON text.
Result<host::ReplySourcePtr, std::string> handle_ctd_data_in_parts(const host::AppHandle& app_handle,
                                                                   ProcessingArgs args,
                                                                   std::size_t part_bytes = host::kReplyPartBytes);

}  // namespace brinewell::ctd
