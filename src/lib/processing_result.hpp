#pragma once
// The successful result of the two processing commands: "status" then "report", compact.
#include <string>

#include "src/lib/json_writer.hpp"

namespace brinewell {

template <class Report>
struct ProcessingResult {
  std::string status;
  Report report;
};

// Each report type provides `void write_json(JsonWriter&, const Report&)`, found by lookup in
// its own namespace.
template <class Report>
void write_json(JsonWriter& w, const ProcessingResult<Report>& result) {
  w.begin_object().field("status", result.status).key("report");
  write_json(w, result.report);
  w.end_object();
}

}  // namespace brinewell
