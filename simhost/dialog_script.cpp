#include "simhost/dialog_script.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "simhost/text.h"

namespace simhost {

namespace {

[[noreturn]] void bad(const std::string &text, const std::string &reason) {
  throw std::invalid_argument("bad dialog action \"" + text + "\": " + reason);
}

bool allDigits(const std::string &text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The code point of `text` when it is exactly one UTF-8 character: the
// shortest encoding of a scalar value, so that malformed bytes are never
// pressed as some other key.
std::optional<unsigned> singleCharacter(const std::string &text) {
  if (text.empty()) return std::nullopt;
  auto lead = static_cast<unsigned char>(text[0]);
  size_t length = lead < 0x80    ? 1
                  : lead >= 0xF8 ? 0
                  : lead >= 0xF0 ? 4
                  : lead >= 0xE0 ? 3
                  : lead >= 0xC0 ? 2
                                 : 0;
  if (length == 0 || text.size() != length) return std::nullopt;
  unsigned code = length == 1 ? lead : lead & (0x7Fu >> length);
  for (size_t i = 1; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (c & 0x3Fu);
  }
  static const unsigned kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kShortest[length] || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF))
    return std::nullopt;
  return code;
}

unsigned parseKey(const std::string &action, const std::string &key) {
  static const struct {
    const char *name;
    unsigned code;
  } kNames[] = {{"Tab", 9},
                {"Enter", 13},
                {"Space", 32},
                {"Esc", 27},
                {"Backspace", kKeyCodeBackspace},
                {"Up", kKeyCodeUp},
                {"Down", kKeyCodeDown},
                {"Left", kKeyCodeLeft},
                {"Right", kKeyCodeRight}};
  for (const auto &name : kNames)
    if (key == name.name) return name.code;
  if (auto code = singleCharacter(key)) return *code;
  if (key.size() > 1 && key[0] == '#' && allDigits(key.substr(1))) {
    errno = 0;
    unsigned long long code = std::strtoull(key.c_str() + 1, nullptr, 10);
    if (errno != 0 || code > 0xFFFFFFFFull)
      bad(action, "key code out of range");
    return static_cast<unsigned>(code);
  }
  bad(action,
      "a key is one character, Tab, Enter, Space, Esc, Backspace, Up, "
      "Down, Left, Right or #N");
}

void parseControl(const std::string &action, const std::string &reference,
                  DialogAction *out) {
  if (reference.empty()) bad(action, "no control named");
  if (allDigits(reference)) {
    errno = 0;
    unsigned long long index = std::strtoull(reference.c_str(), nullptr, 10);
    if (errno != 0) bad(action, "control number out of range");
    out->controlIndex = static_cast<size_t>(index);
  } else {
    out->controlLabel = reference;
  }
}

}  // namespace

DialogAction parseDialogAction(const std::string &text) {
  DialogAction action;
  action.text = text;
  if (text == "ok") {
    action.kind = DialogAction::Kind::kOk;
  } else if (text == "cancel") {
    action.kind = DialogAction::Kind::kCancel;
  } else if (text.rfind("key=", 0) == 0) {
    action.kind = DialogAction::Kind::kKey;
    action.key = parseKey(text, text.substr(4));
  } else if (text.rfind("click=", 0) == 0) {
    action.kind = DialogAction::Kind::kClick;
    parseControl(text, text.substr(6), &action);
  } else if (text.rfind("set=", 0) == 0) {
    action.kind = DialogAction::Kind::kSet;
    std::string rest = text.substr(4);
    // The value is a number, so the last colon ends the control's label.
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos) bad(text, "expected set=CONTROL:VALUE");
    parseControl(text, rest.substr(0, colon), &action);
    std::string number = rest.substr(colon + 1);
    const char *start = number.c_str();
    char *end = nullptr;
    errno = 0;
    action.value = std::strtod(start, &end);
    // The whole text, a NUL inside it included, must be the number.
    if (number.empty() || end != start + number.size() || end == start ||
        errno == ERANGE || !std::isfinite(action.value))
      bad(text, "\"" + number + "\" is not a number");
  } else if (text.empty()) {
    bad(text, "empty action");
  } else {
    bad(text, "expected key=, set=, click=, ok or cancel");
  }
  return action;
}

DialogScript parseDialogScript(const std::string &text) {
  DialogScript script;
  if (trimmed(text).empty()) return script;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    const std::string piece(trimmed(std::string_view(text).substr(
        start,
        comma == std::string::npos ? std::string::npos : comma - start)));
    script.push_back(parseDialogAction(piece));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return script;
}

DialogScript parseDialogScript(const char *text) {
  return parseDialogScript(std::string(text == nullptr ? "" : text));
}

DialogScript parseDialogScript(const nlohmann::json &value) {
  if (value.is_null()) return {};
  if (value.is_string()) return parseDialogScript(value.get<std::string>());
  if (!value.is_array())
    throw std::invalid_argument("a dialog script is a text or a list of texts");
  DialogScript script;
  for (size_t i = 0; i < value.size(); ++i) {
    if (!value[i].is_string())
      throw std::invalid_argument("dialog action " + std::to_string(i) +
                                  " is not a text: " + value[i].dump());
    script.push_back(parseDialogAction(value[i].get<std::string>()));
  }
  return script;
}

}  // namespace simhost
