/*
 * Ties a mesh-edit session to a scope, so that the destructor is the one place that calls the
 * host's `done`, and picks the scan call that the host build offers. A command begins the session,
 * collects points into blocks taken from it, then calls keep or outOfMemory, which only record
 * what the destructor will report. The scan functions hold no state of their own and work on the
 * edit record they are given.
 */
#include "host/edit_run.h"

#include "host/services.h"

namespace ql {

EditBeginFunc editBeginOf(const void *local) {
  const auto *command = static_cast<const LWModCommand *>(local);
  return command ? command->editBegin : nullptr;
}

EditSession::EditSession(EditBeginFunc editBegin, int mode)
    : edit_(editBegin ? editBegin(0, 0, mode) : nullptr) {}

EditSession::~EditSession() {
  if (edit_) edit_->done(edit_->state, error_, selectionMode_);
  releaseBlocks();
}

void EditSession::keep(int selectionMode) {
  error_ = EDERR_NONE;
  selectionMode_ = selectionMode;
}

void EditSession::outOfMemory() { error_ = EDERR_NOMEMORY; }

void *EditSession::allocate(std::size_t count, std::size_t size) {
  // Room is checked before allocating, so no block is obtained that could not be recorded; a third
  // request while two are held gives null.
  return blockCount_ < kMostBlocks ? hold(allocAligned(count, size)) : nullptr;
}

void *EditSession::allocateZeroed(std::size_t count, std::size_t size) {
  return blockCount_ < kMostBlocks ? hold(allocAlignedZeroed(count, size))
                                   : nullptr;
}

void *EditSession::hold(void *block) {
  if (block) blocks_[blockCount_++] = block;
  return block;
}

// Counting down to zero makes a repeated call harmless, so the destructor can follow an early
// release.
void EditSession::releaseBlocks() {
  while (blockCount_ > 0) freeAligned(blocks_[--blockCount_]);
}

namespace {

// The one choice of scan by build: the fast scan from build 998, asked
// for the selection alone where `selectedOnly` says so; before it
// pointScan of every point of the layer.
void scan(const MeshEditOp *edit, unsigned build, int layer, int selectedOnly,
          ScanCallbacks callbacks, void *data) {
  if (build >= kFastScanBuild) {
    edit->fastPointScan(edit->state, callbacks.point, data, layer,
                        selectedOnly);
  } else {
    edit->pointScan(edit->state, callbacks.info, data, layer);
  }
}

}  // namespace

void scanSelection(const MeshEditOp *edit, unsigned build,
                   ScanCallbacks callbacks, void *data) {
  scan(edit, build, OPLYR_FG, 1, callbacks, data);
}

void scanSelectionByFlags(const MeshEditOp *edit, unsigned build,
                          unsigned flaggedFrom, ScanCallbacks callbacks,
                          EDFastPointScanFunc flagged, void *data) {
  // The second test guards a threshold below 998: with flaggedFrom 492, build 500 still goes to
  // pointScan, having no fastPointScan.
  if (build >= flaggedFrom && build >= kFastScanBuild) {
    edit->fastPointScan(edit->state, flagged, data, OPLYR_FG, 0);
  } else {
    scanSelection(edit, build, callbacks, data);
  }
}

void scanLayer(const MeshEditOp *edit, unsigned build, int layer,
               ScanCallbacks callbacks, void *data) {
  scan(edit, build, layer, 0, callbacks, data);
}

void lastScanOverForeground(const MeshEditOp *edit, unsigned build,
                            EDPointScanFunc callback) {
  if (build < kFastScanBuild) {
    edit->pointScan(edit->state, callback, nullptr, OPLYR_FG);
  }
}

}  // namespace ql
