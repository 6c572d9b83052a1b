#pragma once
// The error of the two processing commands and its JSON form: the kinds that carry no message
// (NoFiles, WindowNotFound) as a bare string of the kind's name, the others as a one-key object
// from the kind's name to the message.
#include <string>
#include <string_view>

namespace brinewell {

struct AppError {
  enum class Kind {
    NoFiles,
    WindowNotFound,
    PathResolution,
    IoError,
    DataError,
    ProgressError,
    SerializationError,
    Other,
  };
  Kind kind;
  std::string message;  // empty for NoFiles and WindowNotFound

  static AppError no_files() { return {Kind::NoFiles, {}}; }
  static AppError window_not_found() { return {Kind::WindowNotFound, {}}; }
  static AppError path_resolution(std::string m) { return {Kind::PathResolution, std::move(m)}; }
  static AppError io(std::string m) { return {Kind::IoError, std::move(m)}; }
  static AppError data(std::string m) { return {Kind::DataError, std::move(m)}; }
  static AppError progress(std::string m) { return {Kind::ProgressError, std::move(m)}; }
  static AppError serialization(std::string m) { return {Kind::SerializationError, std::move(m)}; }
  static AppError other(std::string m) { return {Kind::Other, std::move(m)}; }

  bool operator==(const AppError&) const = default;
};

// The JSON text handed to the host as the rejection value. It cannot fail.
std::string serialize_app_error(const AppError& error);

}  // namespace brinewell
