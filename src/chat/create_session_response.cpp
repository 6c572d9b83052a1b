#include "src/chat/create_session_response.hpp"

#include <nlohmann/json.hpp>

#include <optional>

namespace brinewell::chat {
namespace {

using json = nlohmann::json;

// Follows the parser's events without building a document, so skipped members cost no memory
// and their nesting depth is not limited.
class ReplyReader final : public json::json_sax_t {
 public:
  std::optional<std::string> url;
  std::string error;

  bool null() override { return scalar("null", nullptr); }
  bool boolean(bool v) override { return scalar(v ? "boolean `true`" : "boolean `false`", nullptr); }
  bool number_integer(json::number_integer_t) override { return scalar("integer", nullptr); }
  bool number_unsigned(json::number_unsigned_t) override { return scalar("integer", nullptr); }
  bool number_float(json::number_float_t, const json::string_t&) override { return scalar("floating point", nullptr); }
  bool string(json::string_t& v) override { return scalar("string", &v); }
  bool binary(json::binary_t&) override { return scalar("bytes", nullptr); }

  bool start_object(std::size_t) override { return open(Form::Object, "map"); }
  bool start_array(std::size_t) override { return open(Form::Array, "sequence"); }
  bool key(json::string_t& k) override {
    if (depth_ == 1 && k == "url") {
      if (url) return refuse("duplicate field `url`");
      expecting_url_ = true;
    }
    return true;
  }
  bool end_object() override {
    if (--depth_ == 0 && !url) return refuse("missing field `url`");
    return true;
  }
  bool end_array() override {
    if (--depth_ == 0 && elements_ == 0)
      return refuse("invalid length 0, expected struct CreateSessionResponse with 1 element");
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    if (error.empty()) error = e.what();
    return false;
  }

 private:
  enum class Form { None, Object, Array };

  bool refuse(std::string why) {
    error = std::move(why);
    url.reset();
    return false;
  }

  // True when this value stands where the url belongs.
  bool at_url() const { return depth_ == 1 && (form_ == Form::Object ? expecting_url_ : true); }

  bool scalar(std::string_view kind, json::string_t* text) {
    if (depth_ == 0)
      return refuse("invalid type: " + std::string(kind) + ", expected struct CreateSessionResponse");
    if (depth_ == 1 && form_ == Form::Array && elements_++ > 0) return refuse("trailing characters");
    if (!at_url()) return true;
    expecting_url_ = false;
    if (!text) return refuse("invalid type: " + std::string(kind) + ", expected a string");
    url = std::move(*text);
    return true;
  }

  bool open(Form form, std::string_view kind) {
    if (depth_ == 0) {
      form_ = form;
      depth_ = 1;
      return true;
    }
    if (depth_ == 1 && form_ == Form::Array && elements_++ > 0) return refuse("trailing characters");
    if (at_url()) return refuse("invalid type: " + std::string(kind) + ", expected a string");
    ++depth_;
    return true;
  }

  Form form_ = Form::None;
  std::size_t depth_ = 0;
  std::size_t elements_ = 0;  // of the array form
  bool expecting_url_ = false;
};

}  // namespace

Result<CreateSessionResponse> deserialize_create_session_response(std::string_view body) {
  // The reader would skip a byte-order mark; the reply must begin with JSON whitespace or a value.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") return fail(std::string("expected value at line 1 column 1"));
  ReplyReader reader;
  bool ok = false;
  try {
    ok = json::sax_parse(body.begin(), body.end(), &reader, json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  if (!ok || !reader.url) return fail(reader.error.empty() ? std::string("invalid reply") : reader.error);
  return CreateSessionResponse{std::move(*reader.url)};
}

}  // namespace brinewell::chat
