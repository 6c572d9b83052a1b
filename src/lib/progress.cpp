/*
 * Turns a progress state into JSON text and emits it as the "progress" event through the window it
 * is given. emit_progress builds the payload, progress_payload_json writes it, and a refused emit
 * comes back as an AppError.
 */
#include "src/lib/progress.hpp"

#include <algorithm>
#include <array>
#include <functional>

#include "src/lib/json_writer.hpp"

namespace brinewell {

std::string progress_payload_json(const ProgressPayload& payload) {
  // The payload is a map that keeps its keys sorted, whatever order they were set in.
  using Writer = std::function<void(JsonWriter&)>;
  // Each name travels with the function that writes its value, so sorting cannot separate them.
  // The lambdas hold payload by reference and run before this function returns.
  std::array<std::pair<std::string_view, Writer>, 3> fields{{
      {"status_message", [&](JsonWriter& w) { w.string(payload.status_message); }},
      {"progress_percentage", [&](JsonWriter& w) { w.unsigned_integer(payload.progress_percentage); }},
      {"processing_state", [&](JsonWriter& w) { w.string(payload.processing_state); }},
  }};
  std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  for (const auto& [name, write] : fields) {
    w.key(name);
    write(w);
  }
  w.end_object();
  return out;
}

Status<AppError> emit_progress(const host::Window& window, std::uint8_t percentage, std::string_view status_message,
                               std::string_view processing_state) {
  // The members are filled in declaration order, which is not the parameter order; swapping the
  // two texts would still compile.
  ProgressPayload payload{std::string(processing_state), percentage, std::string(status_message)};
  auto emitted = window.emit("progress", progress_payload_json(payload));
  if (!emitted) return fail(AppError::progress(emitted.error()));
  return Ok{};
}

std::string success_status() { return "Success"; }

}  // namespace brinewell
