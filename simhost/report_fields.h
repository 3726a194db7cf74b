// Reading fields of the host's own report records (JSON) back, for the
// texts written for people: a missing or mistyped field reads as empty.
#ifndef QUORLINE_SIMHOST_REPORT_FIELDS_H
#define QUORLINE_SIMHOST_REPORT_FIELDS_H

#include <string>

#include <nlohmann/json.hpp>

namespace simhost {

// The text `value` holds, or "" when it holds none.
inline std::string textOf(const nlohmann::json &value) {
  if (!value.is_string()) return std::string();
  return value.get_ref<const std::string &>();
}

// The text field `key` of `object`, or "" when it has none.
inline std::string textField(const nlohmann::json &object, const char *key) {
  if (!object.is_object() || !object.contains(key)) return std::string();
  return textOf(object.at(key));
}

}  // namespace simhost

#endif
