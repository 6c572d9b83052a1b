#pragma once
// The "progress" event of the processing commands, emitted to every window.
#include <cstdint>
#include <string>
#include <string_view>

#include "host/app.hpp"
#include "host/result.hpp"
#include "src/lib/app_error.hpp"

namespace brinewell {

struct ProgressPayload {
  std::string processing_state;
  std::uint8_t progress_percentage = 0;
  std::string status_message;
};

// The payload as JSON text, keys in ascending byte order of their names.
std::string progress_payload_json(const ProgressPayload& payload);

// Emits "progress" through the window to every page; a refusal by the host becomes ProgressError.
Status<AppError> emit_progress(const host::Window& window, std::uint8_t percentage, std::string_view status_message,
                               std::string_view processing_state);

// The status text shared by the commands: "Success".
std::string success_status();

}  // namespace brinewell
