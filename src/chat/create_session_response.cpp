/*
 * Reads the chat service's JSON reply and keeps just its url. record() chooses between the object
 * form and the one-element array form, url() decodes the wanted string, and skip_value() steps
 * over other members. They all advance the shared pos_. A step that fails calls refuse(), which
 * stores the message in error_ and returns false, and that false travels up to read(), which turns
 * it into the failed Result.
 */
#include "src/chat/create_session_response.hpp"

#include <optional>
#include <vector>

#include "base/utf8.hpp"

namespace brinewell::chat {
namespace {

// Written by hand because the JSON readers at hand check UTF-8 in every string, while the reply
// must be checked only in the record's own keys and in the url: a string inside a skipped value
// may hold any bytes but raw control bytes. One forward pass; skipping keeps one stack entry
// per open bracket, so nesting costs no call depth.
class ReplyReader {
 public:
  // Keeps only a view, so the body must outlive the reader.
  explicit ReplyReader(std::string_view in) : in_(in) {}

  // Good for one call per reader: pos_ is not reset, and url_ or error_ is moved out.
  Result<CreateSessionResponse> read() {
    if (!record()) return fail(std::move(error_));
    skip_space();
    if (!at_end()) {
      refuse("trailing characters");
      return fail(std::move(error_));
    }
    return CreateSessionResponse{std::move(url_)};
  }

 private:
  bool at_end() const { return pos_ >= in_.size(); }
  // Needs at_end() to be false; callers test that first.
  char peek() const { return in_[pos_]; }

  bool refuse(std::string_view what) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < pos_ && i < in_.size(); ++i) {
      if (in_[i] == '\n')
        ++line, column = 1;
      else
        ++column;
    }
    error_ = std::string(what) + " at line " + std::to_string(line) + " column " + std::to_string(column);
    return false;
  }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  bool record() {
    skip_space();
    if (at_end()) return refuse("EOF while parsing a value");
    if (peek() == '{') return object();
    if (peek() == '[') return array();
    // The scalar is read in full first, so a malformed one reports its own syntax error and only a
    // well-formed one is called the wrong type.
    auto kind = scalar();
    if (!kind) return false;
    return refuse("invalid type: " + *kind + ", expected struct CreateSessionResponse");
  }

  bool object() {
    ++pos_;
    bool have_url = false;
    skip_space();
    if (!at_end() && peek() == '}') {
      ++pos_;
      return refuse("missing field `url`");
    }
    while (true) {
      skip_space();
      if (at_end()) return refuse("EOF while parsing an object");
      if (peek() != '"') return refuse("key must be a string");
      std::string key;
      if (!string(&key)) return false;
      if (!colon()) return false;
      if (key == "url") {
        // Refused before the second value is read, so url_ keeps the first.
        if (have_url) return refuse("duplicate field `url`");
        if (!url()) return false;
        have_url = true;
      } else if (!skip_value()) {
        return false;
      }
      skip_space();
      if (at_end()) return refuse("EOF while parsing an object");
      if (peek() == '}') {
        ++pos_;
        break;
      }
      if (peek() != ',') return refuse("expected `,` or `}`");
      ++pos_;
      skip_space();
      // Caught here because the next turn would report the closing brace as a key that is not a
      // string.
      if (!at_end() && peek() == '}') return refuse("trailing comma");
    }
    return have_url || refuse("missing field `url`");
  }

  // Accepts exactly one element, the url. After a comma there is no way to succeed: what follows
  // decides only which error is given.
  bool array() {
    ++pos_;
    skip_space();
    if (!at_end() && peek() == ']')
      return refuse("invalid length 0, expected struct CreateSessionResponse with 1 element");
    if (!url()) return false;
    skip_space();
    if (at_end()) return refuse("EOF while parsing a list");
    if (peek() == ']') {
      ++pos_;
      return true;
    }
    if (peek() == ',') {
      ++pos_;
      skip_space();
      if (!at_end() && peek() == ']') return refuse("trailing comma");
    }
    return refuse("trailing characters");
  }

  bool colon() {
    skip_space();
    if (at_end() || peek() != ':') return refuse("expected `:`");
    ++pos_;
    return true;
  }

  bool url() {
    skip_space();
    if (at_end()) return refuse("EOF while parsing a value");
    if (peek() == '"') return string(&url_);
    // An object or array is refused at its opening bracket, without being read; a scalar is read
    // so that its kind can be named.
    std::string kind = peek() == '{' ? "map" : peek() == '[' ? "sequence" : "";
    if (kind.empty()) {
      auto scalar_kind = scalar();
      if (!scalar_kind) return false;
      kind = *scalar_kind;
    }
    return refuse("invalid type: " + kind + ", expected a string");
  }

  // Reads a string, number or literal; gives its kind, or nothing after refusing it.
  std::optional<std::string> scalar() {
    const char c = peek();
    if (c == '"') {
      if (!string(nullptr)) return std::nullopt;
      return "string";
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      if (!number()) return std::nullopt;
      return "number";
    }
    // Whatever follows the word is left to the caller: "nullx" passes here, and the x is then
    // refused as an unexpected character.
    for (std::string_view word : {"true", "false", "null"}) {
      if (c != word[0]) continue;
      if (in_.substr(pos_, word.size()) != word) {
        refuse("expected ident");
        return std::nullopt;
      }
      pos_ += word.size();
      return word == "null" ? std::string("null") : "boolean `" + std::string(word) + "`";
    }
    refuse("expected value");
    return std::nullopt;
  }

  bool digits() {
    const std::size_t start = pos_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    return pos_ > start;
  }

  bool number() {
    if (peek() == '-') ++pos_;
    if (at_end()) return refuse("EOF while parsing a value");
    // A leading zero stands alone: for "01" the 1 stays unread and the caller refuses it. A point
    // or exponent needs at least one digit after it, so "1." fails.
    if (peek() == '0')
      ++pos_;
    else if (!digits())
      return refuse("invalid number");
    if (!at_end() && peek() == '.') {
      ++pos_;
      if (!digits()) return refuse("invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digits()) return refuse("invalid number");
    }
    return true;
  }

  bool hex4(unsigned& out) {
    // Checks for all four digits at once, so the loop can read without further tests.
    if (pos_ + 4 > in_.size()) return refuse("EOF while parsing a string");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = in_[pos_++];
      // Each digit shifts the earlier ones up four bits: "00e9" ends as 0xE9.
      out <<= 4;
      if (c >= '0' && c <= '9')
        out |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        out |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        out |= static_cast<unsigned>(c - 'A' + 10);
      else
        return refuse("invalid escape");
    }
    return true;
  }

  // At a double quote. With `out` the string is decoded into it and must be UTF-8 with paired
  // surrogates; without, it is only checked for closing, control bytes and escape syntax.
  bool string(std::string* out) {
    ++pos_;
    while (true) {
      if (at_end()) return refuse("EOF while parsing a string");
      const unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        ++pos_;
        break;
      }
      if (c < 0x20) return refuse("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        // Bytes from 0x80 up are copied unchecked here; the test at the end covers them.
        if (out) *out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) return refuse("EOF while parsing a string");
      const char e = in_[pos_++];
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(cp)) return false;
          // When skipping, half a surrogate pair is accepted, and the second escape of a whole
          // pair is simply read on the next turn. This continue goes to the outer loop, past the
          // switch.
          if (!out) continue;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return refuse("lone trailing surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low = 0;
            if (in_.substr(pos_, 2) != "\\u") return refuse("lone leading surrogate in hex escape");
            pos_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return refuse("lone leading surrogate in hex escape");
            // Example: D834 DD1E gives 0x10000 + (0x34 << 10) + 0x11E = 0x1D11E.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          utf8::append(*out, cp);
          continue;
        }
        default: return refuse("invalid escape");
      }
      if (out) *out += plain;
    }
    // Escapes decode to whole characters, so the text is UTF-8 exactly when its raw bytes are.
    if (out && !utf8::is_valid(*out)) return refuse("invalid unicode code point");
    return true;
  }

  // In {"a":[1,2]} the brace is pushed and the key read, then the bracket is pushed. After 1 the
  // comma leads to the next value; after 2 the inner loop pops the bracket, then the brace, and
  // returns on the empty stack.
  bool skip_value() {
    std::vector<char> open;  // '{' or '['
    while (true) {
      // A value starts here.
      skip_space();
      if (at_end()) return refuse("EOF while parsing a value");
      const char c = peek();
      bool complete = true;
      if (c == '{' || c == '[') {
        ++pos_;
        skip_space();
        const char close = c == '{' ? '}' : ']';
        // An empty object or array is a whole value already and is not pushed.
        if (!at_end() && peek() == close) {
          ++pos_;
        } else {
          open.push_back(c);
          complete = false;
          // An object's key and colon are consumed before looping, so that the outer loop always
          // starts at a value.
          if (c == '{' && !member_key()) return false;
        }
      } else if (!scalar()) {
        return false;
      }
      if (!complete) continue;
      // After a whole value: close what it ends, or go on to the next element or member.
      while (true) {
        if (open.empty()) return true;
        skip_space();
        const bool in_object = open.back() == '{';
        if (at_end()) return refuse(in_object ? "EOF while parsing an object" : "EOF while parsing a list");
        if (peek() == (in_object ? '}' : ']')) {
          ++pos_;
          open.pop_back();
          // Closing a bracket also completes a value of the enclosing one, so the check repeats
          // one level up.
          continue;
        }
        if (peek() != ',') return refuse(in_object ? "expected `,` or `}`" : "expected `,` or `]`");
        ++pos_;
        skip_space();
        if (!at_end() && peek() == (in_object ? '}' : ']')) return refuse("trailing comma");
        // The comma promised another member, so its key must come before the next value.
        if (in_object && !member_key()) return false;
        break;
      }
    }
  }

  // A member's key and colon inside a skipped object.
  bool member_key() {
    skip_space();
    if (at_end()) return refuse("EOF while parsing an object");
    if (peek() != '"') return refuse("key must be a string");
    return string(nullptr) && colon();
  }

  std::string_view in_;
  // The next unread byte; refuse() reports this place, so where it stands at a failure shapes the
  // message.
  std::size_t pos_ = 0;
  std::string url_;
  std::string error_;
};

}  // namespace

Result<CreateSessionResponse> deserialize_create_session_response(std::string_view body) {
  return ReplyReader(body).read();
}

}  // namespace brinewell::chat
