// The books of global memory blocks and the clipboard's text, kept by both
// players of the module's Windows calls: the stand-in library
// (platform/winstandin.cpp), which plays the memory as well, and the
// simulated host on Windows (simhost/windows_calls.cpp), which passes the
// calls on to the system. Both apply the same rules through this class, so
// the same misuse gives the same texts, whoever plays the system.
//
// A call asks first (may...), recording a problem and refusing when the
// module misuses a block or the clipboard; the player then does the real
// work and, when that succeeded, tells the books what happened.
#ifndef QUORLINE_PLATFORM_GLOBAL_BOOKS_H
#define QUORLINE_PLATFORM_GLOBAL_BOOKS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ql {

class GlobalBooks {
 public:
  // What SetClipboardData may do with a block.
  enum class Handover { kRefused, kHeldAlready, kGoAhead };

  // ---- Global memory ----

  // A new block (a reused handle starts over).
  void allocated(std::uintptr_t handle) { blocks_[handle] = Block{}; }

  // GlobalLock: refused for unknown and freed blocks, and for the
  // clipboard's block once the clipboard is closed (the owner may read its
  // data until it closes the clipboard, never afterwards).
  bool mayLock(std::uintptr_t handle) {
    Block *block = find(handle, "GlobalLock");
    if (!block) return false;
    if (block->state == State::kClipboard && !clipboardOpen_) {
      problem("GlobalLock of a block the clipboard owns", handle);
      return false;
    }
    return true;
  }
  void locked(std::uintptr_t handle) { ++blocks_[handle].lockCount; }

  // GlobalUnlock: refused for unknown, freed and unlocked blocks; otherwise
  // the lock count goes down.
  bool unlock(std::uintptr_t handle) {
    Block *block = find(handle, "GlobalUnlock");
    if (!block) return false;
    if (block->lockCount == 0) {
      problem("GlobalUnlock of a block that is not locked", handle);
      return false;
    }
    --block->lockCount;
    return true;
  }
  unsigned lockCount(std::uintptr_t handle) const {
    auto found = blocks_.find(handle);
    return found == blocks_.end() ? 0 : found->second.lockCount;
  }

  // GlobalFree of a non-null handle: refused for unknown blocks, blocks
  // freed already and the clipboard's block (freeing it would pull the
  // data from under the clipboard).
  bool mayFree(std::uintptr_t handle) {
    auto found = blocks_.find(handle);
    if (found == blocks_.end()) {
      problem("GlobalFree of an unknown block", handle);
      return false;
    }
    if (found->second.state == State::kFreed) {
      problem("GlobalFree of a block freed twice", handle);
      return false;
    }
    if (found->second.state == State::kClipboard) {
      problem("GlobalFree of a block the clipboard owns", handle);
      return false;
    }
    return true;
  }
  void freed(std::uintptr_t handle) {
    blocks_[handle] = Block{0, State::kFreed};
  }

  // Blocks neither freed nor handed to the clipboard.
  std::size_t outstanding() const {
    std::size_t count = 0;
    for (const auto &entry : blocks_)
      if (entry.second.state == State::kLive) ++count;
    return count;
  }

  // ---- The clipboard ----

  bool mayOpenClipboard() {
    if (clipboardOpen_) {
      problems_.push_back("OpenClipboard while the clipboard is already open");
      return false;
    }
    return true;
  }
  void openedClipboard() { clipboardOpen_ = true; }

  // EmptyClipboard, SetClipboardData and CloseClipboard are refused while
  // the clipboard is closed.
  bool requireOpen(const char *call) {
    if (clipboardOpen_) return true;
    problems_.push_back(std::string(call) + " while the clipboard is not open");
    return false;
  }

  // SetClipboardData: refused while the clipboard is closed, quietly for
  // anything but text in a block (the books know text only; delayed
  // rendering, a null block, is not played either), and for unknown or
  // freed blocks; nothing to do when the clipboard holds this block
  // already.
  Handover mayHandOver(bool text, std::uintptr_t handle) {
    if (!requireOpen("SetClipboardData")) return Handover::kRefused;
    if (!text || handle == 0) return Handover::kRefused;
    Block *block = find(handle, "SetClipboardData");
    if (!block) return Handover::kRefused;
    if (block->state == State::kClipboard && clipboardText_ == handle) {
      return Handover::kHeldAlready;
    }
    return Handover::kGoAhead;
  }
  // The clipboard took the block as its text. Returns the block it held
  // before (0: none), freed now: the clipboard owned it.
  std::uintptr_t handedOver(std::uintptr_t handle) {
    const std::uintptr_t former = dropClipboardText();
    blocks_[handle].state = State::kClipboard;
    clipboardText_ = handle;
    return former;
  }

  // Emptying the clipboard or replacing its text frees the former data.
  // Returns that block (0: none).
  std::uintptr_t dropClipboardText() {
    const std::uintptr_t former = clipboardText_;
    if (former != 0) {
      auto found = blocks_.find(former);
      if (found != blocks_.end()) found->second = Block{0, State::kFreed};
      clipboardText_ = 0;
    }
    return former;
  }

  // CloseClipboard: refused while the clipboard is closed; closes it in the
  // books otherwise.
  bool closeClipboard() {
    if (!requireOpen("CloseClipboard")) return false;
    clipboardOpen_ = false;
    return true;
  }

  bool clipboardOpen() const { return clipboardOpen_; }
  // Forgets an open clipboard the player has closed itself.
  void clipboardClosed() { clipboardOpen_ = false; }
  std::uintptr_t clipboardText() const { return clipboardText_; }

  // ---- Problems ----

  const std::vector<std::string> &problems() const { return problems_; }
  std::vector<std::string> takeProblems() {
    std::vector<std::string> taken = std::move(problems_);
    problems_.clear();
    return taken;
  }
  void clearProblems() { problems_.clear(); }

  static std::string handleText(std::uintptr_t handle) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%#llx",
                  static_cast<unsigned long long>(handle));
    return buffer;
  }

 private:
  enum class State { kLive, kClipboard, kFreed };
  struct Block {
    unsigned lockCount = 0;
    State state = State::kLive;
  };

  void problem(const std::string &what, std::uintptr_t handle) {
    problems_.push_back(what + " " + handleText(handle));
  }

  // The block behind `handle`, or null (with a problem recorded in the
  // words of `call`) when it is unknown or already freed.
  Block *find(std::uintptr_t handle, const char *call) {
    auto found = blocks_.find(handle);
    if (found == blocks_.end()) {
      problem(std::string(call) + " of an unknown block", handle);
      return nullptr;
    }
    if (found->second.state == State::kFreed) {
      problem(std::string(call) + " of a freed block", handle);
      return nullptr;
    }
    return &found->second;
  }

  std::map<std::uintptr_t, Block> blocks_;
  bool clipboardOpen_ = false;
  std::uintptr_t clipboardText_ = 0;  // the block held as CF_TEXT, 0: none
  std::vector<std::string> problems_;
};

}  // namespace ql

#endif
