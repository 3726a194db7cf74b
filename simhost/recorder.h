// What the host records of one activation: the module's calls that the
// report shows, and every breach of the host contract with its reason.
#ifndef QUORLINE_SIMHOST_RECORDER_H
#define QUORLINE_SIMHOST_RECORDER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "simhost/scene.h"

namespace simhost {

struct MessageRecord {
  std::string kind;  // "info", "warning", "error"
  std::string text;
};

// 32 bytes: a run that moves a million points records 32 MB. An index
// fits in 32 bits (kMaxPointsPerSet).
struct MoveRecord {
  MoveRecord(SetKind kind, std::uint32_t point, const double *position)
      : set(kind), index(point), to{position[0], position[1], position[2]} {}

  SetKind set;
  std::uint32_t index;
  Position to;
};
static_assert(sizeof(MoveRecord) == 32, "a move record is 32 bytes");

struct DoneRecord {
  int error;
  int selection;
};

// Breaches of the contract. A module that repeats one mistake for every
// point would otherwise bury the report: each kind keeps its first few
// texts and counts the rest.
class ViolationLog {
 public:
  static constexpr std::size_t kKeptPerKind = 10;

  // True while a violation of `kind` would still be kept.
  bool keeps(const char *kind) const;
  void add(const char *kind, std::string text);
  // Adds a violation whose text `makeText()` builds only when it is kept:
  // a module repeating a mistake a million times costs a count each.
  template <typename MakeText>
  void addLazily(const char *kind, MakeText &&makeText) {
    if (keeps(kind))
      add(kind, makeText());
    else
      ++seen_[kind];
  }
  // Breaches that are not the module's calls (panels, the stand-in).
  void addPlain(std::string text);

  bool empty() const { return texts_.empty(); }
  // The kept texts in order, then one summary line per kind that had more.
  std::vector<std::string> texts() const;

 private:
  std::vector<std::string> texts_;
  std::map<std::string, std::size_t> seen_;
};

struct ActivationRecord {
  std::string command;
  std::optional<std::string> argument;
  int result = 0;
  std::optional<int> editBeginMode;
  std::optional<DoneRecord> done;
  std::vector<MessageRecord> messages;
  std::vector<MoveRecord> moves;  // every accepted pntMove, in call order
  ViolationLog violations;
  nlohmann::json dialogs = nlohmann::json::array();
  std::optional<std::string> clipboard;
  // The module's own allocator calls during the activation.
  struct Allocations {
    std::uint64_t calls = 0;
    std::optional<std::uint64_t> failed;  // the call made to fail
    std::uint64_t leakedBlocks = 0;
    std::uint64_t leakedBytes = 0;
  } allocations;

  // The edits were kept: a session ended with error 0 and the activation
  // did not report a missing service.
  bool kept() const { return done && done->error == 0 && result != 2; }
};

}  // namespace simhost

#endif
