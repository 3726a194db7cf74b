#include "simhost/recorder.h"

#include <cstdio>

namespace simhost {

std::string hexText(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llx",
                static_cast<unsigned long long>(value));
  return text;
}

bool ViolationLog::wants(const char *kind) {
  auto found = seen_.find(kind);
  if (found == seen_.end() || found->second < kKeptPerKind) return true;
  ++found->second;
  return false;
}

void ViolationLog::add(const char *kind, std::string text) {
  std::size_t &count = seen_[kind];
  if (count++ < kKeptPerKind) texts_.push_back(std::move(text));
}

void ViolationLog::addPlain(std::string text) {
  texts_.push_back(std::move(text));
}

std::vector<std::string> ViolationLog::texts() const {
  std::vector<std::string> all = texts_;
  for (const auto &entry : seen_)
    if (entry.second > kKeptPerKind)
      all.push_back("... and " + std::to_string(entry.second - kKeptPerKind) +
                    " more of the kind \"" + entry.first + "\"");
  return all;
}

}  // namespace simhost
