// The pairing shared by the symmetrize and snap-sew commands, and what
// they do when an old host's pointInfo has no record for a collected point
// (something the simulated host never does): that pair is skipped, and
// without the pivot's record nothing is mirrored.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "module/commands.h"
#include "symmetry/point_id_list.h"

namespace {

// Checks how collected points are paired, first as pure index arithmetic and then through the two
// commands that use it. The second part plays a host with plain functions that read and write one
// global record. A command gets the message functions and the build number through hostGlobal,
// opens the edit through hostEditBegin, and leaves its moves and its closing call in that record.
// The record must be reset before each activation, as the callbacks only add to it.
TEST(SymmetryPairing, PairsInScanOrder) {
  struct Row {
    std::int32_t m;
    std::vector<std::pair<int, int>> pairs;
  };
  // Even counts pair neighbours, 2k with 2k + 1. Odd counts set the last point aside and pair k
  // with k + half, where half is (m - 1) / 2: for m = 7 half is 3, which gives (0, 3), (1, 4) and
  // (2, 5).
  const Row rows[] = {
      {0, {}},
      {1, {}},
      {2, {{0, 1}}},
      {3, {{0, 1}}},  // point 2 is the pivot
      {4, {{0, 1}, {2, 3}}},
      {5, {{0, 2}, {1, 3}}},
      {6, {{0, 1}, {2, 3}, {4, 5}}},
      {7, {{0, 3}, {1, 4}, {2, 5}}},
  };
  for (const Row &row : rows) {
    std::vector<std::pair<int, int>> pairs;
    for (std::int32_t k = 0; k < ql::pairCount(row.m); ++k) {
      const ql::PointPair p = ql::pairAt(row.m, k);
      pairs.push_back({p.source, p.target});
    }
    EXPECT_EQ(pairs, row.pairs) << "m = " << row.m;
  }
}

// An old host (build 997) of five selected points on x = 1, 2, 3, 4, 5
// whose pointInfo forgets the points listed in `forgotten`.
struct OldHost {
  std::vector<EDPointInfo> points;
  std::vector<bool> forgotten;
  std::vector<std::pair<int, double>> moves;  // point index, new x
  // The -1 stands for "done was not called", so the later checks for 0 and 1 also prove that the
  // command closed its edit.
  int doneError = -1;
  int doneSelection = -1;
  std::vector<std::string> messages;
};
OldHost host;

// Undoes the numbering of resetHost, where an identifier is the index plus 1 so that point 0 does
// not get a null one.
int indexOf(LWPntID id) {
  return static_cast<int>(reinterpret_cast<std::uintptr_t>(id)) - 1;
}
void QL_CALL hostDone(EDStateRef, int error, int selection) {
  host.doneError = error;
  host.doneSelection = selection;
}
int QL_CALL hostCount(EDStateRef, int, int) {
  return static_cast<int>(host.points.size());
}
// The scan delivers forgotten points as well. Only hostInfo denies them, and that is how a command
// comes to hold an identifier without a record.
int QL_CALL hostScan(EDStateRef, EDPointScanFunc func, void *data, int) {
  for (const EDPointInfo &info : host.points) func(data, &info);
  return 0;
}
const EDPointInfo *QL_CALL hostInfo(EDStateRef, LWPntID id) {
  const int i = indexOf(id);
  return host.forgotten[static_cast<std::size_t>(i)]
             ? nullptr
             : &host.points[static_cast<std::size_t>(i)];
}
// The move is noted but host.points keeps the old position, so a later hostInfo still answers with
// the original coordinates.
int QL_CALL hostMove(EDStateRef, LWPntID id, const double *pos) {
  host.moves.push_back({indexOf(id), pos[0]});
  return 0;
}
// The callbacks ignore their state argument, so a null state is enough. The null function entries
// at the end must not be called by the commands under test.
MeshEditOp hostEdit = {nullptr,  1,        hostDone, hostCount, hostScan,
                       hostInfo, hostMove, nullptr,  nullptr,   nullptr};
MeshEditOp *QL_CALL hostEditBegin(int, int, int) { return &hostEdit; }
void QL_CALL hostMessage(const char *text, const char *) {
  host.messages.push_back(text);
}
LWMessageFuncs hostMessages = {hostMessage, hostMessage, hostMessage};
void *QL_CALL hostGlobal(const char *name, int) {
  if (std::strcmp(name, LWMESSAGEFUNCS_GLOBAL) == 0) return &hostMessages;
  if (std::strcmp(name, LWPRODUCTINFO_GLOBAL) == 0) {
    // The build number travels in the pointer value itself, shifted up by 4 bits (997 becomes
    // 15952), so the result must not be dereferenced.
    return reinterpret_cast<void *>(std::uintptr_t{997} << 4);
  }
  return nullptr;
}

void resetHost(std::vector<bool> forgotten) {
  host = OldHost{};
  for (int i = 0; i < 5; ++i) {
    EDPointInfo info{};
    info.pnt = reinterpret_cast<LWPntID>(static_cast<std::uintptr_t>(i) + 1);
    info.flags = EDDF_SELECT;
    info.position[0] = i + 1.0;
    host.points.push_back(info);
  }
  host.forgotten = std::move(forgotten);
}

TEST(SymmetryPairing, OldHostWithoutARecordSkipsThatPair) {
  // Five points: pairs (0, 2) and (1, 3) about the pivot x = 5.
  struct Row {
    const char *name;
    std::vector<bool> forgotten;
    // Mirroring puts a target at twice the pivot's x minus the source's x: 2 * 5 - 1 = 9 for point
    // 2 and 2 * 5 - 2 = 8 for point 3. Sewing gives the target its source's x, 1 and 2, and needs
    // no pivot, so it still moves both when the pivot is forgotten.
    std::vector<std::pair<int, double>> mirrored;
    std::vector<std::pair<int, double>> sewn;
  };
  const Row rows[] = {
      {"every record there",
       {false, false, false, false, false},
       {{2, 9.0}, {3, 8.0}},
       {{2, 1.0}, {3, 2.0}}},
      {"first source forgotten",
       {true, false, false, false, false},
       {{3, 8.0}},
       {{3, 2.0}}},
      {"a target forgotten: it still moves",
       {false, false, true, false, false},
       {{2, 9.0}, {3, 8.0}},
       {{2, 1.0}, {3, 2.0}}},
      {"pivot forgotten: nothing to mirror about",
       {false, false, false, false, true},
       {},
       {{2, 1.0}, {3, 2.0}}},
  };
  LWModCommand command = {nullptr, nullptr, hostEditBegin};
  for (const Row &row : rows) {
    resetHost(row.forgotten);
    EXPECT_EQ(xSymmetrizeActivate(0, hostGlobal, &command, nullptr), 0);
    EXPECT_EQ(host.moves, row.mirrored) << "symmetrize: " << row.name;
    EXPECT_EQ(host.doneError, 0) << row.name;
    EXPECT_EQ(host.doneSelection, 1) << row.name;
    EXPECT_TRUE(host.messages.empty()) << row.name;

    // Without this second reset the moves of the symmetrize run would still be in the list
    // compared below.
    resetHost(row.forgotten);
    EXPECT_EQ(snapSewActivate(0, hostGlobal, &command, nullptr), 0);
    EXPECT_EQ(host.moves, row.sewn) << "snap-sew: " << row.name;
    EXPECT_EQ(host.doneError, 0) << row.name;
  }
}

}  // namespace
