// The run helper that every command's session goes through: one `done`
// with the code the path chose, the blocks still there when `done` runs
// (the host may read the moved positions then) unless the path released
// them first, and the scan that each host build asks for.
#include "host/edit_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A host whose session records its calls. Its `done` reads the position
// last handed to pntMove, as a host applying the moves would: a block
// freed before `done` shows as a use after free in the sanitizer build.
struct FakeHost {
  std::vector<std::string> calls;
  const double *lastMove = nullptr;
  double movedX = 0.0;
  int doneCalls = 0;
  int doneError = -1;
  int doneSelection = -1;
};
FakeHost fake;

std::string scanCall(const char *name, int layer, int selectedOnly) {
  return std::string(name) + " layer " + std::to_string(layer) +
         (selectedOnly < 0 ? "" : " selected " + std::to_string(selectedOnly));
}

void QL_CALL fakeDone(EDStateRef, int error, int selection) {
  ++fake.doneCalls;
  fake.doneError = error;
  fake.doneSelection = selection;
  if (fake.lastMove) fake.movedX = fake.lastMove[0];
  fake.calls.push_back("done");
}
int QL_CALL fakeMove(EDStateRef, LWPntID, const double *pos) {
  fake.lastMove = pos;
  return 0;
}
int QL_CALL fakePointScan(EDStateRef, EDPointScanFunc func, void *data,
                          int layer) {
  fake.calls.push_back(scanCall("pointScan", layer, -1));
  EDPointInfo info{};
  func(data, &info);
  return 0;
}
int QL_CALL fakeFastScan(EDStateRef, EDFastPointScanFunc func, void *data,
                         int layer, int selectedOnly) {
  fake.calls.push_back(scanCall("fastPointScan", layer, selectedOnly));
  func(data, nullptr);
  return 0;
}

MeshEditOp fakeEdit = {nullptr, 1,        fakeDone,     nullptr, fakePointScan,
                       nullptr, fakeMove, fakeFastScan, nullptr, nullptr};
int editBegins = 0;
MeshEditOp *QL_CALL fakeEditBegin(int, int, int) {
  ++editBegins;
  return &fakeEdit;
}
MeshEditOp *QL_CALL refusingEditBegin(int, int, int) { return nullptr; }

void resetFake() {
  fake = FakeHost{};
  editBegins = 0;
}

// Each path's choice reaches `done` once, when the scope ends; the block
// that holds the moved position outlives `done` unless the path released
// it first.
TEST(EditSession, OneDoneWithThePathsCodeAndBlocksAfterIt) {
  enum class Path { kLeaveAlone, kKeep, kKeepClearing, kOutOfMemory, kRelease };
  struct Row {
    const char *name;
    Path path;
    int error;
    int selection;
    bool blockReadAtDone;
  };
  const Row rows[] = {
      {"a path that says nothing discards", Path::kLeaveAlone, EDERR_USERABORT,
       EDSELM_KEEP, true},
      {"kept, selection left", Path::kKeep, EDERR_NONE, EDSELM_KEEP, true},
      {"kept, selection cleared", Path::kKeepClearing, EDERR_NONE,
       EDSELM_CLEARCURRENT, true},
      {"out of memory", Path::kOutOfMemory, EDERR_NOMEMORY, EDSELM_KEEP, true},
      {"blocks released before done", Path::kRelease, EDERR_USERABORT,
       EDSELM_KEEP, false},
  };
  for (const Row &row : rows) {
    resetFake();
    {
      ql::EditSession session(fakeEditBegin, OPSEL_USER);
      ASSERT_TRUE(session.begun()) << row.name;
      auto *ids = session.allocateZeroed<LWPntID>(4);
      auto *positions = session.allocate<double>(3);
      ASSERT_NE(ids, nullptr) << row.name;
      ASSERT_NE(positions, nullptr) << row.name;
      EXPECT_EQ(ids[3], nullptr) << row.name;
      positions[0] = 7.5;
      session.edit()->pntMove(session.edit()->state, ids[0], positions);
      switch (row.path) {
        case Path::kLeaveAlone:
          break;
        case Path::kKeep:
          session.keep(EDSELM_KEEP);
          break;
        case Path::kKeepClearing:
          session.keep(EDSELM_CLEARCURRENT);
          break;
        case Path::kOutOfMemory:
          session.outOfMemory();
          break;
        case Path::kRelease:
          session.releaseBlocks();
          fake.lastMove = nullptr;  // gone: this host must not read it
          break;
      }
      EXPECT_EQ(fake.doneCalls, 0) << row.name << ": done before the end";
    }
    EXPECT_EQ(editBegins, 1) << row.name;
    EXPECT_EQ(fake.doneCalls, 1) << row.name;
    EXPECT_EQ(fake.doneError, row.error) << row.name;
    EXPECT_EQ(fake.doneSelection, row.selection) << row.name;
    EXPECT_EQ(fake.movedX, row.blockReadAtDone ? 7.5 : 0.0) << row.name;
  }
}

TEST(EditSession, NoSessionNoDone) {
  resetFake();
  for (ql::EditBeginFunc begin : {refusingEditBegin, ql::EditBeginFunc{}}) {
    ql::EditSession session(begin, OPSEL_GLOBAL);
    EXPECT_FALSE(session.begun());
    EXPECT_EQ(session.edit(), nullptr);
  }
  EXPECT_EQ(fake.doneCalls, 0);
  EXPECT_EQ(ql::editBeginOf(nullptr), nullptr);
  LWModCommand command = {nullptr, nullptr, fakeEditBegin};
  EXPECT_EQ(ql::editBeginOf(&command), fakeEditBegin);
}

// A block that cannot be had is null and held by nobody; the sanitizer
// build's leak check covers what was had.
TEST(EditSession, BlocksThatCannotBeHad) {
  resetFake();
  ql::EditSession session(fakeEditBegin, OPSEL_USER);
  EXPECT_EQ(session.allocate(SIZE_MAX / 8, 16), nullptr) << "size overflows";
  EXPECT_EQ(session.allocateZeroed(SIZE_MAX / 8, 16), nullptr);
  EXPECT_NE(session.allocate(1, 16), nullptr);
  EXPECT_NE(session.allocateZeroed(1, 16), nullptr);
  EXPECT_EQ(session.allocate(1, 16), nullptr) << "more blocks than it holds";
  session.releaseBlocks();
  EXPECT_NE(session.allocate(1, 16), nullptr) << "room again once released";
}

// Stores 0, 1, 2, ... while there is room.
struct Collection {
  int stored[3];
  ql::RecordFill fill;
};

TEST(RecordFill, StopsAtTheRoom) {
  Collection c = {{-1, -1, -1}, {2, 0}};
  for (int point = 0; point < 5; ++point) {
    int *record = ql::takeRecord(c.stored, &c.fill);
    if (record) *record = point;
  }
  EXPECT_EQ(c.fill.stored, 2);
  EXPECT_EQ(c.stored[0], 0);
  EXPECT_EQ(c.stored[1], 1);
  EXPECT_EQ(c.stored[2], -1) << "written past the room";

  // Looked at before it is kept: only kept records count.
  ql::RecordFill fill = {2, 0};
  EXPECT_EQ(ql::nextRecord(fill), 0);
  EXPECT_EQ(ql::nextRecord(fill), 0) << "a look is not a store";
  ql::keepRecord(&fill);
  EXPECT_EQ(ql::takeRecord(&fill), 1);
  EXPECT_EQ(ql::nextRecord(fill), -1);
  EXPECT_EQ(ql::takeRecord(&fill), -1);
  EXPECT_EQ(fill.stored, 2);
}

// Which callback ran tells which one the scan was given.
std::string ran;
int QL_CALL infoCallback(void *, const EDPointInfo *) {
  ran = "info";
  return 0;
}
int QL_CALL pointCallback(void *, LWPntID) {
  ran = "point";
  return 0;
}
int QL_CALL flaggedCallback(void *, LWPntID) {
  ran = "flagged";
  return 0;
}

TEST(Scans, TheHostBuildPicksTheScan) {
  enum class Kind { kSelection, kSelectionByFlags, kBackground, kLastScan };
  struct Row {
    Kind kind;
    unsigned build;
    const char *call;
    const char *callback;
  };
  const Row rows[] = {
      {Kind::kSelection, 997, "pointScan layer 1", "info"},
      {Kind::kSelection, 998, "fastPointScan layer 1 selected 1", "point"},
      {Kind::kSelection, 2800, "fastPointScan layer 1 selected 1", "point"},
      {Kind::kSelectionByFlags, 997, "pointScan layer 1", "info"},
      {Kind::kSelectionByFlags, 998, "fastPointScan layer 1 selected 1",
       "point"},
      {Kind::kSelectionByFlags, 2722, "fastPointScan layer 1 selected 1",
       "point"},
      {Kind::kSelectionByFlags, 2723, "fastPointScan layer 1 selected 0",
       "flagged"},
      {Kind::kBackground, 997, "pointScan layer 2", "info"},
      {Kind::kBackground, 998, "fastPointScan layer 2 selected 0", "point"},
      {Kind::kLastScan, 997, "pointScan layer 1", "info"},
      {Kind::kLastScan, 998, "", ""},
  };
  const ql::ScanCallbacks callbacks = {infoCallback, pointCallback};
  for (const Row &row : rows) {
    resetFake();
    ran.clear();
    switch (row.kind) {
      case Kind::kSelection:
        ql::scanSelection(&fakeEdit, row.build, callbacks, nullptr);
        break;
      case Kind::kSelectionByFlags:
        ql::scanSelectionByFlags(&fakeEdit, row.build, 2723, callbacks,
                                 flaggedCallback, nullptr);
        break;
      case Kind::kBackground:
        ql::scanLayer(&fakeEdit, row.build, OPLYR_BG, callbacks, nullptr);
        break;
      case Kind::kLastScan:
        ql::lastScanOverForeground(&fakeEdit, row.build, infoCallback);
        break;
    }
    const std::string call = fake.calls.empty() ? "" : fake.calls[0];
    EXPECT_EQ(call, row.call) << "build " << row.build;
    EXPECT_EQ(ran, row.callback) << "build " << row.build;
    EXPECT_LE(fake.calls.size(), 1u) << "build " << row.build;
  }
}

}  // namespace
