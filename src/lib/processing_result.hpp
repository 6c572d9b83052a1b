#pragma once
// The successful result of the two processing commands: "status" then "report", compact.
#include <string>
#include <utility>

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

// The same for a result that is no longer needed: a report type may let its rows go as it writes.
template <class Report>
void write_json(JsonWriter& w, ProcessingResult<Report>&& result) {
  w.begin_object().field("status", result.status).key("report");
  write_json(w, std::move(result.report));
  w.end_object();
}

}  // namespace brinewell
