// libFuzzer target: the selection list ("all", "none", or indices and
// ranges such as "0-9,12") against a reading written out here from its
// rules. Either both reject the list or both select the same points; a
// rejection is an InputError with a message, never another exception.
//
// Input layout: byte 0 the layer's point count (255: a layer of 100,000
// points, for wide ranges), then the list's text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simhost/errors.h"
#include "simhost/selection.h"

namespace {

using Flags = std::vector<unsigned char>;

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// A decimal index that fits a size_t, blanks around it allowed.
std::optional<std::size_t> index(std::string_view text) {
  text = trimBlanks(text);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::size_t>(c - '0');
    if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The flags the list selects, or nothing when it is not a valid list.
std::optional<Flags> expected(std::string_view list, std::size_t count) {
  list = trimBlanks(list);
  if (list == "all") return Flags(count, 1);
  Flags flags(count, 0);
  if (list == "none" || list.empty()) return flags;
  std::vector<std::string_view> items;
  for (std::size_t start = 0;;) {
    const std::size_t comma = list.find(',', start);
    items.push_back(list.substr(start, comma == std::string_view::npos
                                           ? std::string_view::npos
                                           : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  for (std::string_view item : items) {
    const std::size_t dash = item.find('-');
    const auto first = index(item.substr(0, dash));
    const auto last =
        dash == std::string_view::npos ? first : index(item.substr(dash + 1));
    if (!first || !last || *last < *first || *last >= count)
      return std::nullopt;
    for (std::size_t i = *first; i <= *last; ++i) flags[i] = 1;
  }
  return flags;
}

[[noreturn]] void fail(const std::string &list, std::size_t count,
                       const char *what) {
  std::fprintf(stderr,
               "selection read wrongly: %s\n  layer of %zu points, "
               "list (%zu bytes): \"",
               what, count, list.size());
  for (unsigned char c : list.substr(0, 200)) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
      std::fputc(c, stderr);
    else
      std::fprintf(stderr, "\\x%02x", c);
  }
  std::fprintf(stderr, "\"\n");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const std::size_t count = data[0] == 255 ? 100000 : data[0];
  const std::string list(reinterpret_cast<const char *>(data) + 1, size - 1);
  const std::optional<Flags> want = expected(list, count);
  Flags got;
  try {
    got = simhost::parseSelection(list, count);
  } catch (const simhost::InputError &error) {
    if (want) fail(list, count, "a valid list rejected");
    if (std::string(error.what()).empty())
      fail(list, count, "a rejection without a message");
    return 0;
  } catch (...) {
    fail(list, count, "an exception other than InputError");
  }
  if (!want) fail(list, count, "an invalid list accepted");
  if (got != *want) fail(list, count, "other points selected");
  return 0;
}
