/*
 * Turns an AppError into JSON text. The writer only records invalid UTF-8 and carries on, so the
 * result is checked after writing and built again if needed.
 */
#include "src/lib/app_error.hpp"

#include "src/lib/json_writer.hpp"

namespace brinewell {
namespace {

std::string_view variant_name(AppError::Kind kind) {
  switch (kind) {
    case AppError::Kind::NoFiles: return "NoFiles";
    case AppError::Kind::WindowNotFound: return "WindowNotFound";
    case AppError::Kind::PathResolution: return "PathResolution";
    case AppError::Kind::IoError: return "IoError";
    case AppError::Kind::DataError: return "DataError";
    case AppError::Kind::ProgressError: return "ProgressError";
    case AppError::Kind::SerializationError: return "SerializationError";
    case AppError::Kind::Other: return "Other";
  }
  return "Other";
}

}  // namespace

std::string serialize_app_error(const AppError& error) {
  std::string out;
  JsonWriter w(out);
  if (error.kind == AppError::Kind::NoFiles || error.kind == AppError::Kind::WindowNotFound) {
    w.string(variant_name(error.kind));
  } else {
    // For example, AppError::data("bad row") becomes {"DataError":"bad row"}.
    w.begin_object().field(variant_name(error.kind), error.message).end_object();
  }
  // Messages come from files and libraries; should one not be UTF-8, keep it readable rather
  // than fail the reply.
  if (!w.ok()) {
    // The first attempt left its text in out, and its writer keeps the error, so both start anew.
    out.clear();
    JsonWriter lossy(out);
    std::string cleaned;
    // Each byte from 0x80 up becomes one '?', which leaves pure ASCII that the second writer
    // cannot refuse.
    for (unsigned char c : error.message) cleaned.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    lossy.begin_object().field(variant_name(error.kind), cleaned).end_object();
  }
  return out;
}

}  // namespace brinewell
