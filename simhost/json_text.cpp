#include "simhost/json_text.h"

#include <utility>
#include <vector>

#include "simhost/errors.h"

namespace simhost {

namespace {

using nlohmann::json;

// Where a byte of the text is, counted from 1 as editors do.
std::string lineAndColumn(const std::string &text, std::size_t byte) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return std::to_string(line) + ":" + std::to_string(column);
}

// The DOM builder of the library, watched: it knows at every event which
// key path it is at, so that an error can say where.
class PathTrackingBuilder {
 public:
  using Builder = nlohmann::detail::json_sax_dom_parser<json>;

  explicit PathTrackingBuilder(json &root) : builder_(root, true) {}

  bool null() { return value() && builder_.null(); }
  bool boolean(bool v) { return value() && builder_.boolean(v); }
  bool number_integer(json::number_integer_t v) {
    return value() && builder_.number_integer(v);
  }
  bool number_unsigned(json::number_unsigned_t v) {
    return value() && builder_.number_unsigned(v);
  }
  bool number_float(json::number_float_t v, const json::string_t &text) {
    return value() && builder_.number_float(v, text);
  }
  bool string(json::string_t &v) { return value() && builder_.string(v); }
  bool binary(json::binary_t &v) { return value() && builder_.binary(v); }
  bool start_object(std::size_t length) {
    value();
    frames_.push_back(Frame{false, 0, std::string()});
    return builder_.start_object(length);
  }
  bool key(json::string_t &k) {
    frames_.back().key = k;
    return builder_.key(k);
  }
  bool end_object() {
    frames_.pop_back();
    return builder_.end_object();
  }
  bool start_array(std::size_t length) {
    value();
    frames_.push_back(Frame{true, 0, std::string()});
    return builder_.start_array(length);
  }
  bool end_array() {
    frames_.pop_back();
    return builder_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string &token,
                   const Exception &ex) {
    failed_ = true;
    position_ = position;
    token_ = token;
    error_ = ex.what();
    errorId_ = ex.id;
    return false;
  }

  bool failed() const { return failed_; }
  std::size_t position() const { return position_; }
  int errorId() const { return errorId_; }
  const std::string &error() const { return error_; }
  const std::string &token() const { return token_; }

  // The key path of the value that could not be read, as scenario errors
  // write it: "activations[2].expect". Every enclosing element has begun;
  // the innermost one has not.
  std::string path() const {
    std::string out;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      const Frame &frame = frames_[i];
      if (frame.isArray) {
        const std::size_t at =
            i + 1 == frames_.size() ? frame.count : frame.count - 1;
        out += "[" + std::to_string(at) + "]";
      } else {
        if (!out.empty()) out += ".";
        out += frame.key;
      }
    }
    return out;
  }

 private:
  struct Frame {
    bool isArray;
    std::size_t count;  // elements begun, in an array
    std::string key;    // the last key, in an object
  };

  // A value begins: in an array it takes the next index.
  bool value() {
    if (!frames_.empty() && frames_.back().isArray) ++frames_.back().count;
    return true;
  }

  Builder builder_;
  std::vector<Frame> frames_;
  bool failed_ = false;
  std::size_t position_ = 0;
  int errorId_ = 0;
  std::string error_;
  std::string token_;
};

}  // namespace

json parseJsonText(const std::string &text, const std::string &sourceName) {
  // A bare -0 would read as the integer 0 and lose its sign; rewrite it as
  // -0.0, remembering where, so error positions still point into `text`.
  // The same pass bounds the nesting, before anything is built.
  std::string rewritten;
  rewritten.reserve(text.size());
  std::vector<std::size_t> insertedAt;  // offsets in `text`
  bool inString = false;
  bool escaped = false;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    rewritten += c;
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonNesting)
        throw InputError(sourceName + ":" + lineAndColumn(text, i) +
                         ": nested deeper than " +
                         std::to_string(kMaxJsonNesting) + " levels");
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '0' &&
               // After an e it is an exponent's sign: 1e-0 is 1.
               !(i > 0 && (text[i - 1] == 'e' || text[i - 1] == 'E'))) {
      const char after = i + 2 < text.size() ? text[i + 2] : ' ';
      const bool more = (after >= '0' && after <= '9') || after == '.' ||
                        after == 'e' || after == 'E';
      if (!more) {
        rewritten += "0.0";
        ++i;
        insertedAt.push_back(i);
      }
    }
  }
  json doc;
  PathTrackingBuilder builder(doc);
  json::sax_parse(rewritten, &builder);
  if (!builder.failed()) return doc;

  // A syntax error's position counts from 1 in the rewritten text; a
  // number's overflow is reported just past it.
  const std::string &token = builder.token();
  const bool overflow = builder.errorId() == 406;
  std::size_t byte = builder.position();
  if (overflow)
    byte = byte >= token.size() ? byte - token.size() : 0;
  else if (byte > 0)
    --byte;
  std::size_t shift = 0;
  for (std::size_t at : insertedAt)
    if (at + shift * 2 < byte) ++shift;
  byte = byte >= shift * 2 ? byte - shift * 2 : 0;
  if (overflow) {
    const std::size_t start = byte;
    const std::string path = builder.path();
    throw InputError(sourceName + ":" + lineAndColumn(text, start) + ": " +
                     (path.empty() ? "" : path + ": ") + "the number " + token +
                     " is too large for a double");
  }
  const std::string &what = builder.error();
  const std::size_t colon = what.find(": ");
  const std::string reason =
      colon == std::string::npos ? what : what.substr(colon + 2);
  throw InputError(sourceName + ":" + lineAndColumn(text, byte) +
                   ": not valid JSON: " + reason);
}

}  // namespace simhost
