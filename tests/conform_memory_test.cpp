// The conform's memory through the simulated host, with the host's
// allocation limit: the search index failing on its own (after the record
// block was had) ends the run like a missing candidate list, and a run
// fits in the record block plus 16 bytes per background point.
//
// The limit is on address space, so the allocator's dynamic mmap threshold
// is pinned first: every large block then takes fresh address space and
// meets the limit, whatever this process freed before.
#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "simhost/run.h"
#include "simhost/scenario.h"

namespace {

using nlohmann::json;

constexpr int kForeground = 100000;
constexpr int kBackground = 100000;
constexpr std::uint64_t kRecordBytes = 32;
constexpr std::uint64_t kRecordBlock =
    kRecordBytes * (kForeground + kBackground);

enum class Shape { kCube, kSphereSurface };

// The unit cube, or the surface of the sphere of diameter 1 inside it
// (records on a surface, most of the space around them empty: an index
// that adapts to them spends its memory differently).
json cloud(Shape shape, int n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  json points = json::array();
  for (int i = 0; i < n; ++i) {
    if (shape == Shape::kCube) {
      points.push_back({unit(rng), unit(rng), unit(rng)});
      continue;
    }
    const double v[3] = {normal(rng), normal(rng), normal(rng)};
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    points.push_back({0.5 + 0.5 * v[0] / length, 0.5 + 0.5 * v[1] / length,
                      0.5 + 0.5 * v[2] / length});
  }
  return points;
}

// A radius far below the point spacing: the whole index is built and every
// chunk of queries made, but hardly a point moves, so the host's own
// record of the moves stays small.
json runWithLimit(std::uint64_t limit, Shape shape = Shape::kCube) {
  const json doc = {
      {"name", "conform memory"},
      {"host", {{"allocationLimit", limit}}},
      {"foreground", {{"points", cloud(shape, kForeground, 1)}}},
      {"background", {{"points", cloud(shape, kBackground, 2)}}},
      {"activations",
       json::array({{{"command", "EseBGConform"}, {"argument", "1e-6"}}})},
  };
  const simhost::Scenario scenario = simhost::parseScenario(doc, ".");
  return simhost::runScenario(scenario, QL_MODULE_PATH).report;
}

bool limitsWork() {
#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
  return false;
#else
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  return true;
#endif
}

TEST(ConformMemory, IndexNotHadEndsLikeAMissingCandidateList) {
  if (!limitsWork()) GTEST_SKIP() << "address-space limits need glibc, no ASan";
  // Room for the record block, not for the index after it.
  const json report = runWithLimit(kRecordBlock + 96 * 1024);
  const json &record = report.at("activations").at(0);
  EXPECT_EQ(record.at("result"), 0);
  EXPECT_EQ(record.at("done"), json({{"error", 1}, {"selection", 0}}));
  EXPECT_EQ(record.at("messages"),
            json::array({{{"kind", "error"}, {"text", "err"}}}));
  EXPECT_TRUE(record.at("moves").empty());
  EXPECT_EQ(record.at("violations"), json::array());
}

TEST(ConformMemory, FitsInTheRecordBlockPlus16BytesPerBackgroundPoint) {
  if (!limitsWork()) GTEST_SKIP() << "address-space limits need glibc, no ASan";
  // The slack covers page rounding and what the host itself records.
  const std::uint64_t slack = 256 * 1024;
  for (const Shape shape : {Shape::kCube, Shape::kSphereSurface}) {
    SCOPED_TRACE(shape == Shape::kCube ? "cube" : "sphere surface");
    const json report = runWithLimit(
        kRecordBlock + 16 * std::uint64_t{kBackground} + slack, shape);
    const json &record = report.at("activations").at(0);
    EXPECT_EQ(record.at("done"), json({{"error", 0}, {"selection", 0}}));
    EXPECT_TRUE(record.at("messages").empty());
    EXPECT_EQ(record.at("violations"), json::array());
  }
}

}  // namespace
