#include "simhost/selection.h"

#include <charconv>
#include <string_view>

#include "simhost/errors.h"
#include "simhost/text.h"

namespace simhost {

namespace {

// Items are separated by commas on one line: only blanks surround them.
std::string_view trim(std::string_view text) { return trimmed(text, " \t"); }

std::size_t readIndex(std::string_view text, std::string_view item) {
  std::size_t value = 0;
  text = trim(text);
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() ||
      result.ptr != text.data() + text.size())
    throw InputError("\"" + std::string(item) +
                     "\" is not an index or a range like 0-9");
  return value;
}

}  // namespace

std::vector<unsigned char> parseSelection(const std::string &list,
                                          std::size_t count) {
  std::string_view whole = trim(list);
  if (whole == "all") return std::vector<unsigned char>(count, 1);
  std::vector<unsigned char> flags(count, 0);
  if (whole == "none" || whole.empty()) return flags;
  while (!whole.empty()) {
    std::size_t comma = whole.find(',');
    std::string_view item = whole.substr(0, comma);
    whole = comma == std::string_view::npos ? std::string_view()
                                            : whole.substr(comma + 1);
    if (comma != std::string_view::npos && trim(whole).empty())
      throw InputError("a selection must not end with a comma");
    std::size_t dash = item.find('-');
    std::size_t first = readIndex(item.substr(0, dash), item);
    std::size_t last = dash == std::string_view::npos
                           ? first
                           : readIndex(item.substr(dash + 1), item);
    if (last < first)
      throw InputError("range \"" + std::string(trim(item)) +
                       "\" ends before it begins");
    if (last >= count)
      throw InputError("index " + std::to_string(last) +
                       " is out of range: the layer has " +
                       std::to_string(count) + " points");
    for (std::size_t i = first; i <= last; ++i) flags[i] = 1;
  }
  return flags;
}

}  // namespace simhost
