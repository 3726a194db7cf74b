// What every command's run shares once its checks have passed: the
// mesh-edit session with its one `done`, the blocks the run allocates, and
// the scans that collect points the way the host build asks, each into an
// array that is never written past the host's count.
#ifndef QUORLINE_HOST_EDIT_RUN_H
#define QUORLINE_HOST_EDIT_RUN_H

#include <cstddef>
#include <cstdint>

#include "host/modeler_abi.h"

namespace ql {

typedef MeshEditOp *(QL_CALL *EditBeginFunc)(int pointBuffer, int polygonBuffer,
                                             int mode);

// The `editBegin` of the activation's local data (an LWModCommand), or
// null when there is none.
EditBeginFunc editBeginOf(const void *local);

// One mesh-edit session and the blocks of the run inside it, on the
// activation's stack.
//
// The constructor begins the session. It ends with exactly one `done`,
// when the scope ends; until the path says otherwise (keep, outOfMemory)
// that `done` discards the edits. The blocks go after `done`, the last
// one allocated first: the positions handed to pntMove lie in them, and
// the host may read them until `done`. A path that frees them before
// `done` calls releaseBlocks() before it returns.
class EditSession {
 public:
  EditSession(EditBeginFunc editBegin, int mode);
  ~EditSession();
  EditSession(const EditSession &) = delete;
  EditSession &operator=(const EditSession &) = delete;

  // False when the host began no session: the activation returns 2, and
  // nothing calls `done`.
  bool begun() const { return edit_ != nullptr; }
  const MeshEditOp *edit() const { return edit_; }

  // `done` keeps the edits, with the selection mode EDSELM_*.
  void keep(int selectionMode);
  // `done` tells the host that the run ran out of memory; the edits go.
  void outOfMemory();

  // A block of `count` records of `size` bytes aligned to 16 bytes, held
  // until releaseBlocks() or the end of the scope. Null when the size
  // overflows or the memory cannot be had. allocateZeroed fills the block
  // with zeros; allocate does not, for blocks whose every record is
  // written before it is read.
  void *allocate(std::size_t count, std::size_t size);
  void *allocateZeroed(std::size_t count, std::size_t size);
  template <typename Record>
  Record *allocate(std::size_t count) {
    return static_cast<Record *>(allocate(count, sizeof(Record)));
  }
  template <typename Record>
  Record *allocateZeroed(std::size_t count) {
    return static_cast<Record *>(allocateZeroed(count, sizeof(Record)));
  }

  // Releases every block now, the last one allocated first.
  void releaseBlocks();

 private:
  // No command holds more than two blocks at once.
  static constexpr int kMostBlocks = 2;

  void *hold(void *block);

  const MeshEditOp *edit_;
  int error_ = EDERR_USERABORT;
  int selectionMode_ = EDSELM_KEEP;
  void *blocks_[kMostBlocks] = {};
  int blockCount_ = 0;
};

// How far a collection has filled its array (or arrays indexed alike):
// room for the points the host counted, and the records stored so far. A
// scan that delivers more points than it counted is not stored past the
// room; one that delivers fewer leaves `stored` short of it, and the
// command goes on with what was stored.
struct RecordFill {
  std::int32_t room;
  std::int32_t stored;
};

// The index of the next free record, counted as stored; -1 once the room
// is full.
inline std::int32_t takeRecord(RecordFill *fill) {
  return fill->stored < fill->room ? fill->stored++ : -1;
}

// The same as the record itself, or null.
template <typename Record>
Record *takeRecord(Record *array, RecordFill *fill) {
  const std::int32_t i = takeRecord(fill);
  return i < 0 ? nullptr : &array[i];
}

// The index of the next free record, not yet counted, or -1 once the room
// is full: for a callback that fills the record in place before it decides
// to keep it (keepRecord).
inline std::int32_t nextRecord(const RecordFill &fill) {
  return fill.stored < fill.room ? fill.stored : -1;
}

inline void keepRecord(RecordFill *fill) { ++fill->stored; }

// The callbacks of one collection, one for each kind of scan; the host
// build decides which of them runs. Each gets the collection's data.
struct ScanCallbacks {
  // Hosts before build 998: pointScan's record of each point of the layer,
  // selected or not, with its flags and position.
  EDPointScanFunc info;
  // Build 998 on: the fast scan's point identifier.
  EDFastPointScanFunc point;
};

// The selected foreground points: from build 998 the fast scan of the
// selection alone, before it pointScan of every foreground point, whose
// `info` callback keeps the selected ones. The scan's result is not
// examined.
void scanSelection(const MeshEditOp *edit, unsigned build,
                   ScanCallbacks callbacks, void *data);

// The same up to build `flaggedFrom`; from that build on the fast scan
// delivers every foreground point to `flagged`, which asks each point's
// flags for the selection.
void scanSelectionByFlags(const MeshEditOp *edit, unsigned build,
                          unsigned flaggedFrom, ScanCallbacks callbacks,
                          EDFastPointScanFunc flagged, void *data);

// Every point of `layer` (OPLYR_FG or OPLYR_BG), selected or not.
void scanLayer(const MeshEditOp *edit, unsigned build, int layer,
               ScanCallbacks callbacks, void *data);

// Hosts before build 998 expect the last scan before the moves to be over
// the foreground: pointScan of it with `callback` and null data. Newer
// hosts are asked nothing.
void lastScanOverForeground(const MeshEditOp *edit, unsigned build,
                            EDPointScanFunc callback);

}  // namespace ql

#endif
