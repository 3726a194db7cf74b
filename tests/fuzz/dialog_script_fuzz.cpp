// libFuzzer target: the dialog script parser against a reading written out
// here from its rules. Either both reject the script, the parser with a
// std::invalid_argument that names the bad action, or both read the same
// actions: kind, text, key code, control and value.
//
// Input layout: byte 0 even: the rest is a script text ("key=7,ok"); odd:
// the rest is a list of action texts, one per line (a line that is just
// "#" stands for a list entry that is a number, not a text).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "simhost/dialog_script.h"
#include "tests/reference/decimal_reference.h"

namespace {

using simhost::DialogAction;
using Kind = DialogAction::Kind;

struct Expected {
  Kind kind = Kind::kOk;
  std::string text;
  unsigned key = 0;
  std::optional<std::size_t> controlIndex;
  std::string controlLabel;
  // kSet: the value when the text's reading is certain; unset when either
  // a rejection or this value is right (see setValue).
  std::optional<double> value;
  bool valueMayBeRefused = false;
};

bool digitsOnly(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The digits as a number when it does not exceed `limit`.
std::optional<std::uint64_t> decimal(std::string_view digits,
                                     std::uint64_t limit) {
  std::uint64_t value = 0;
  for (char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The code point when `text` is exactly one character in UTF-8: the
// shortest encoding of a scalar value (no surrogate, at most U+10FFFF).
std::optional<unsigned> oneCharacter(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length;
  unsigned code;
  if (lead < 0x80) {
    length = 1;
    code = lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return std::nullopt;
  }
  if (text.size() != length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (c & 0x3Fu);
  }
  const unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF))
    return std::nullopt;
  return code;
}

bool control(std::string_view reference, Expected &out) {
  if (reference.empty()) return false;
  if (digitsOnly(reference)) {
    const auto index =
        decimal(reference, std::numeric_limits<std::uint64_t>::max());
    if (!index) return false;
    out.controlIndex = static_cast<std::size_t>(*index);
  } else {
    out.controlLabel = std::string(reference);
  }
  return true;
}

// A typed value: white space, then a finite decimal number to the end of
// the text. A value too small for a normal double may be refused or read;
// a form other than the decimal one is not judged here beyond that what is
// read is finite.
bool setValue(std::string_view number, Expected &out) {
  while (!number.empty() &&
         std::string_view(" \t\n\v\f\r").find(number.front()) !=
             std::string_view::npos)
    number.remove_prefix(1);
  double value = 0.0;
  if (!ql::reference::wholeDecimal(number, &value)) {
    std::string lower;
    for (char c : number.substr(0, 4))
      lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower.rfind("inf", 0) == 0 || lower.rfind("nan", 0) == 0 ||
        lower.rfind("+inf", 0) == 0 || lower.rfind("-inf", 0) == 0 ||
        lower.rfind("+nan", 0) == 0 || lower.rfind("-nan", 0) == 0)
      return false;
    const bool hexadecimal = lower.rfind("0x", 0) == 0 ||
                             lower.rfind("+0x", 0) == 0 ||
                             lower.rfind("-0x", 0) == 0;
    if (!hexadecimal) return false;
    out.valueMayBeRefused = true;
    return true;
  }
  if (std::isinf(value)) return false;
  if (value != 0.0 && std::fabs(value) < std::numeric_limits<double>::min())
    out.valueMayBeRefused = true;
  if (value == 0.0) {
    // Digits that are not all zeros rounded to 0: too small, refused or 0.
    for (char c : number) {
      if (c == 'e' || c == 'E') break;
      if (c >= '1' && c <= '9') out.valueMayBeRefused = true;
    }
  }
  out.value = value;
  return true;
}

std::optional<Expected> action(const std::string &text) {
  Expected out;
  out.text = text;
  const std::string_view view(text);
  if (text == "ok") {
    out.kind = Kind::kOk;
  } else if (text == "cancel") {
    out.kind = Kind::kCancel;
  } else if (view.rfind("key=", 0) == 0) {
    out.kind = Kind::kKey;
    const std::string_view key = view.substr(4);
    if (key == "Tab") {
      out.key = 9;
    } else if (key == "Enter") {
      out.key = 13;
    } else if (key == "Space") {
      out.key = 32;
    } else if (key == "Esc") {
      out.key = 27;
    } else if (key == "Backspace") {
      out.key = 8;
    } else if (key == "Up") {
      out.key = 0xF700;
    } else if (key == "Down") {
      out.key = 0xF701;
    } else if (key == "Left") {
      out.key = 0xF702;
    } else if (key == "Right") {
      out.key = 0xF703;
    } else if (const auto code = oneCharacter(key)) {
      out.key = *code;
    } else if (key.size() > 1 && key[0] == '#' && digitsOnly(key.substr(1))) {
      const auto number = decimal(key.substr(1), 0xFFFFFFFFu);
      if (!number) return std::nullopt;
      out.key = static_cast<unsigned>(*number);
    } else {
      return std::nullopt;
    }
  } else if (view.rfind("click=", 0) == 0) {
    out.kind = Kind::kClick;
    if (!control(view.substr(6), out)) return std::nullopt;
  } else if (view.rfind("set=", 0) == 0) {
    out.kind = Kind::kSet;
    const std::string_view rest = view.substr(4);
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    if (!control(rest.substr(0, colon), out)) return std::nullopt;
    if (!setValue(rest.substr(colon + 1), out)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return out;
}

std::string_view trimSpace(std::string_view text) {
  const std::string_view space(" \t\r\n");
  while (!text.empty() && space.find(text.front()) != std::string_view::npos)
    text.remove_prefix(1);
  while (!text.empty() && space.find(text.back()) != std::string_view::npos)
    text.remove_suffix(1);
  return text;
}

std::string shown(const std::string &text) {
  std::string out;
  for (unsigned char c : text.substr(0, 200)) {
    char buffer[8];
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
      out += static_cast<char>(c);
    else {
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    }
  }
  return out + (text.size() > 200 ? "..." : "");
}

[[noreturn]] void fail(const std::vector<std::string> &actions,
                       const char *what, std::size_t at) {
  std::fprintf(stderr, "dialog script read wrongly: %s (action %zu)\n", what,
               at);
  for (std::size_t i = 0; i < actions.size() && i < 50; ++i)
    std::fprintf(stderr, "  action %zu: \"%s\"\n", i,
                 shown(actions[i]).c_str());
  std::abort();
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const bool listForm = data[0] & 1;
  const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);

  // The actions as the person wrote them, and whether each is a text.
  std::vector<std::string> pieces;
  std::vector<bool> isText;
  nlohmann::json list = nlohmann::json::array();
  if (listForm) {
    for (std::size_t start = 0; start <= rest.size();) {
      std::size_t end = rest.find('\n', start);
      if (end == std::string::npos) end = rest.size();
      pieces.push_back(rest.substr(start, end - start));
      isText.push_back(pieces.back() != "#");
      if (isText.back())
        list.push_back(pieces.back());
      else
        list.push_back(7);
      start = end + 1;
    }
  } else if (!trimSpace(rest).empty()) {
    for (std::size_t start = 0;;) {
      const std::size_t comma = rest.find(',', start);
      pieces.emplace_back(trimSpace(std::string_view(rest).substr(
          start,
          comma == std::string::npos ? std::string::npos : comma - start)));
      isText.push_back(true);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }

  std::vector<Expected> want;
  bool valid = true;
  bool mayBeRefused = false;
  for (std::size_t i = 0; i < pieces.size() && valid; ++i) {
    std::optional<Expected> one;
    if (isText[i]) one = action(pieces[i]);
    if (!one) {
      valid = false;
      break;
    }
    mayBeRefused = mayBeRefused || one->valueMayBeRefused;
    want.push_back(*one);
  }

  simhost::DialogScript got;
  try {
    got = listForm ? simhost::parseDialogScript(list)
                   : simhost::parseDialogScript(rest);
  } catch (const std::invalid_argument &error) {
    if (valid && !mayBeRefused) fail(pieces, "a valid script rejected", 0);
    const std::string message = error.what();
    if (message.rfind("bad dialog action \"", 0) != 0 &&
        message.rfind("dialog action ", 0) != 0)
      fail(pieces, "a rejection that names no action", 0);
    return 0;
  } catch (...) {
    fail(pieces, "an exception other than std::invalid_argument", 0);
  }
  if (!valid) fail(pieces, "an invalid script accepted", 0);
  if (got.size() != want.size()) fail(pieces, "another number of actions", 0);
  for (std::size_t i = 0; i < got.size(); ++i) {
    const DialogAction &a = got[i];
    const Expected &e = want[i];
    if (a.kind != e.kind) fail(pieces, "another kind of action", i);
    if (a.text != e.text) fail(pieces, "another action text", i);
    if (e.kind == Kind::kKey && a.key != e.key)
      fail(pieces, "another key code", i);
    if (e.kind == Kind::kSet || e.kind == Kind::kClick) {
      if (a.controlIndex != e.controlIndex || a.controlLabel != e.controlLabel)
        fail(pieces, "another control", i);
    }
    if (e.kind == Kind::kSet) {
      if (!std::isfinite(a.value))
        fail(pieces, "a value that is not finite", i);
      if (e.value && !sameBits(a.value, *e.value))
        fail(pieces, "another value", i);
    }
  }
  return 0;
}
