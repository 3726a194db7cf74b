/*
 * Keeps the earliest texts of a kind of breach and counts the rest, so a mistake repeated a
 * million times costs one number.
 */
#include "simhost/recorder.h"

#include <utility>

namespace simhost {

bool ViolationLog::keeps(const char *kind) const {
  auto found = seen_.find(kind);
  return found == seen_.end() || found->second < kKeptPerKind;
}

void ViolationLog::add(const char *kind, std::string text) {
  std::size_t &count = seen_[kind];
  // The count rises even when the text is dropped: after 12 breaches of one kind, 10 texts stand
  // and texts() adds "... and 2 more".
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
