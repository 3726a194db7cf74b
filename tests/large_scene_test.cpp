// "Quorline" and "EseLocalMrf" through the host on scenes of a few thousand
// points: more than the stretches the alignment command works in (it folds
// the reference rows and computes the moves 512 entries at a time), and
// enough for the morph's lists to mix selected and unselected points at
// every place. The expected positions come from the engine run on the whole
// buffer at once, and from the blend's formula; every comparison is bitwise.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "align/engine.h"
#include "simhost/module_host.h"
#include "simhost/panels.h"
#include "simhost/scenario.h"
#include "simhost/scene.h"

namespace {

using simhost::ActivationRecord;
using simhost::Position;

// The generator is seeded only from the argument, so a seed printed by a failing test rebuilds the
// same cloud with the same standard library; the distribution's algorithm is left to each library.
// Coordinates lie in [-3, 5), so both signs occur.
std::vector<Position> randomCloud(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> coordinate(-3.0, 5.0);
  std::vector<Position> cloud(n);
  for (Position &p : cloud) {
    for (double &c : p) c = coordinate(rng);
  }
  return cloud;
}

// Stricter than ==: 0.0 and -0.0 differ here, and a NaN equals a NaN with the same bits. No
// rounding difference is tolerated.
bool sameBits(const Position &a, const Position &b) {
  return std::memcmp(a.data(), b.data(), sizeof(Position)) == 0;
}

// For failure messages only. std::to_string prints six decimals, so two positions that differ only
// in their last bits can read the same.
std::string text(const Position &p) {
  return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " +
         std::to_string(p[2]) + ")";
}

// Runs one command with a scripted dialog and returns what the host recorded. A command that is
// not found gives an empty record, which expectKeptClean then rejects because `done` has no value.
ActivationRecord run(simhost::ModuleHost &host, simhost::Scene &scene,
                     const char *command, const char *dialog) {
  EXPECT_EQ(host.reload(), "");  // the dialogs start from their defaults
  simhost::Activation activation;
  activation.command = command;
  activation.dialog = simhost::parseDialogScript(dialog);
  const simhost::ServerInfo *server = host.library().find(command);
  EXPECT_NE(server, nullptr);
  if (!server) return {};
  return host.activate(*server, activation, scene);
}

// The ASSERT leaves only this helper, not the calling test, which goes on to compare the moves.
// The texts at index 0 are evaluated only when their expectation fails, so an empty list is not
// indexed.
void expectKeptClean(const ActivationRecord &record) {
  EXPECT_TRUE(record.violations.empty()) << record.violations.texts()[0];
  EXPECT_TRUE(record.messages.empty()) << record.messages[0].text;
  ASSERT_TRUE(record.done.has_value());
  EXPECT_EQ(record.done->error, 0);
}

// What the engine makes of the whole buffer at once.
enum class Operation { kFill, kSpacing, kProjection };

struct AlignCase {
  const char *dialog;
  Operation operation;
  std::int32_t choice;  // the row that fills (kFill)
  // One bit per axis. In the table q goes with 1, w with 2, e with 4 and Space with 7, so q and e
  // together give 5.
  std::uint32_t mask;
};

// Works on a copy, so `points` keeps the input positions. The return value holds every point,
// moved or not, and `moves` receives the range the engine reports.
std::vector<Position> engineResult(const std::vector<Position> &points,
                                   const AlignCase &c, ql::AlignMoves &moves) {
  // The one entry beyond the points stays zero; it is neither counted in `count` nor copied into
  // the result.
  std::vector<ql::PositionEntry> buffer(points.size() + 1);
  for (std::size_t i = 0; i < points.size(); ++i) {
    buffer[i] = ql::PositionEntry{{points[i][0], points[i][1], points[i][2]}};
  }
  ql::AlignContext context{};
  context.positions = buffer.data();
  context.axisMask = c.mask;
  const auto count = static_cast<std::int32_t>(points.size());
  // Has to run before the switch: the fill copies one of these rows into the target row.
  ql::computeReferenceRows(&context, count);
  switch (c.operation) {
    case Operation::kFill:
      context.rows[ql::kRowTarget] = context.rows[c.choice];
      moves = ql::fillTarget(&context, count);
      break;
    case Operation::kSpacing:
      moves = ql::spaceEvenly(&context, count);
      break;
    case Operation::kProjection:
      moves = ql::projectOntoLine(&context, count);
      break;
  }
  std::vector<Position> result(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    result[i] = {buffer[i].v[0], buffer[i].v[1], buffer[i].v[2]};
  }
  return result;
}

TEST(LargeScene, QuorlineMovesAsTheEngineOnTheWholeBuffer) {
  // clang-format off
  const AlignCase cases[] = {
      {"key=3,key=Space,ok",    Operation::kFill, ql::kRowMin, 7},
      {"key=4,key=q,key=e,ok",  Operation::kFill, ql::kRowMid, 5},
      {"key=5,key=w,ok",        Operation::kFill, ql::kRowMax, 2},
      {"key=7,key=q,key=a,ok",  Operation::kSpacing, 0, 1},
      {"key=7,key=Space,key=a,ok", Operation::kSpacing, 0, 7},
      {"key=7,key=q,key=w,ok",  Operation::kProjection, 0, 3},
      {"key=7,key=q,ok",        Operation::kProjection, 0, 1},
      {"key=7,key=e,ok",        Operation::kProjection, 0, 4},
  };
  // clang-format on
  // Stretches of 512: just over one, exactly two, and a ragged last one.
  const std::size_t sizes[] = {3, 513, 1024, 1537};
  for (std::size_t n : sizes) {
    // Depends on the size alone, so the eight cases of one size share the same points; 513 points
    // use seed 4613.
    const std::uint64_t seed = 4100 + n;
    const std::vector<Position> points = randomCloud(n, seed);
    simhost::Scene built;
    built.foreground.addLayer(points, std::vector<unsigned char>(n, 1), {}, 1);
    built.indexIdentifiers([](simhost::SetKind, std::size_t) { return ""; });
    simhost::ModuleHost host(QL_MODULE_PATH, simhost::HostSettings{}, "large");
    for (const AlignCase &c : cases) {
      SCOPED_TRACE(std::string(c.dialog) + ", " + std::to_string(n) +
                   " points, seed " + std::to_string(seed));
      // A fresh copy for each case, so that no case starts from positions an earlier one has
      // moved.
      simhost::Scene scene = built;
      const ActivationRecord record = run(host, scene, "Quorline", c.dialog);
      expectKeptClean(record);
      ql::AlignMoves moves{};
      const std::vector<Position> expected = engineResult(points, c, moves);
      // `end` is exclusive: a range from 1 to 512 asks for 511 moves, the first of them for point
      // 1. The size is asserted before the loop pairs move k with point first + k.
      ASSERT_EQ(record.moves.size(),
                static_cast<std::size_t>(moves.end - moves.first));
      for (std::size_t k = 0; k < record.moves.size(); ++k) {
        const std::size_t i = static_cast<std::size_t>(moves.first) + k;
        ASSERT_EQ(record.moves[k].index, i) << "move " << k;
        ASSERT_TRUE(sameBits(record.moves[k].to, expected[i]))
            << "point " << i << ": expected " << text(expected[i]) << ", got "
            << text(record.moves[k].to);
      }
    }
  }
}

TEST(LargeScene, MorphMovesEverySelectedPointTowardItsCounterpartInOrder) {
  const std::size_t n = 3001;
  const std::uint64_t seed = 5200;
  std::mt19937_64 rng(seed);
  std::vector<unsigned char> selected(n);
  // Selects about two points in three, in no regular pattern.
  for (unsigned char &flag : selected) flag = (rng() % 3) != 0;
  const std::vector<Position> foreground = randomCloud(n, seed + 1);
  const std::vector<Position> background = randomCloud(n, seed + 2);
  simhost::Scene built;
  built.foreground.addLayer(foreground, selected, {}, 1);
  built.background.addLayer(background, std::vector<unsigned char>(n, 0), {},
                            2);
  built.indexIdentifiers([](simhost::SetKind, std::size_t) { return ""; });

  const double ratio = 37.5;
  // Kept as a product instead of the literal 0.375, because the comparison is bitwise and the
  // rounding of 0.01 takes part in the result. The ratio must match the number in the dialog
  // script below.
  const double factor = 0.01 * ratio;
  for (unsigned build : {2238u, 2800u}) {
    SCOPED_TRACE("build " + std::to_string(build) + ", seed " +
                 std::to_string(seed));
    simhost::HostSettings settings;
    settings.build = build;
    settings.backgroundLayer = true;
    simhost::ModuleHost host(QL_MODULE_PATH, settings, "large");
    simhost::Scene scene = built;
    const ActivationRecord record =
        run(host, scene, "EseLocalMrf", "set=Ratio:37.5,ok");
    expectKeptClean(record);
    // Counts the selected points met so far, which is also the index of the next expected move.
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!selected[i]) continue;
      ASSERT_LT(k, record.moves.size()) << "point " << i << " did not move";
      const Position &f = foreground[i];
      const Position &b = background[i];
      // With f = 1, b = 3 and factor 0.375 this gives 2 * 0.375 + 1 = 1.75. An algebraically equal
      // form, such as f * (1 - factor) + b * factor, can round differently and fail the bitwise
      // check.
      const Position expected = {(b[0] - f[0]) * factor + f[0],
                                 (b[1] - f[1]) * factor + f[1],
                                 (b[2] - f[2]) * factor + f[2]};
      ASSERT_EQ(record.moves[k].set, simhost::SetKind::kForeground);
      ASSERT_EQ(record.moves[k].index, i) << "move " << k;
      ASSERT_TRUE(sameBits(record.moves[k].to, expected))
          << "point " << i << ": expected " << text(expected) << ", got "
          << text(record.moves[k].to);
      ++k;
    }
    // Catches surplus moves after the last selected point, which the loop would not see.
    EXPECT_EQ(record.moves.size(), k);
  }
}

}  // namespace
