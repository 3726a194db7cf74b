// The object the host edits: a foreground and a background point set, each
// made of one or more layers. A point's index is its place in its set with
// the layers concatenated in order; its identifier is what the module sees.
#ifndef QUORLINE_SIMHOST_SCENE_H
#define QUORLINE_SIMHOST_SCENE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace simhost {

using Position = std::array<double, 3>;

enum class SetKind : unsigned char { kForeground, kBackground };

// "foreground" or "background", as the report spells them.
const char *setName(SetKind kind);

struct LayerRange {
  std::size_t first = 0;  // index of the layer's first point in its set
  std::size_t count = 0;
  int number = 0;  // the host's layer number, from 1
};

// Host-chosen identifiers are base + index * stride: decoding one is two
// subtractions and a range check, which keeps million-point scans cheap.
// The low 32 bits grow with the index in both sets, so sorting by them
// keeps scan order.
constexpr std::uint64_t kForegroundIdBase = 0x0000510000000010u;
constexpr std::uint64_t kBackgroundIdBase = 0x0000520000000010u;
constexpr std::uint64_t kIdStride = 0x10u;
// Keeps index * stride below 2^32, so the low halves stay in order.
constexpr std::size_t kMaxPointsPerSet = std::size_t{1} << 27;

// The index of a host-chosen identifier among points whose identifiers
// run from `base` up to below base + span, or false when it is none of
// them.
inline bool decodeHostChosenId(std::uint64_t identifier, std::uint64_t base,
                               std::uint64_t span, std::size_t &index) {
  const std::uint64_t offset = identifier - base;
  if (offset >= span || offset % kIdStride != 0) return false;
  index = static_cast<std::size_t>(offset / kIdStride);
  return true;
}

class PointSet {
 public:
  explicit PointSet(std::uint64_t idBase) : idBase_(idBase) {}

  std::size_t size() const { return positions.size(); }

  // Appends a layer. `selected` has one flag per point; `ids` is empty for
  // host-chosen identifiers or has one identifier per point.
  void addLayer(std::vector<Position> layerPositions,
                std::vector<unsigned char> layerSelected,
                const std::vector<std::uint64_t> &layerIds, int number);

  std::uint64_t id(std::size_t index) const {
    return explicit_ ? ids_[index] : idBase_ + index * kIdStride;
  }
  bool hasExplicitIds() const { return explicit_; }
  std::uint64_t idBase() const { return idBase_; }
  // How far the set's host-chosen identifiers run from idBase(); 0 once
  // the set has explicit identifiers.
  std::uint64_t hostChosenSpan() const {
    return explicit_ ? 0 : size() * kIdStride;
  }

  // The index of a host-chosen identifier of the set, or false (always,
  // once the set has explicit identifiers).
  bool decodeDefault(std::uint64_t identifier, std::size_t &index) const {
    return decodeHostChosenId(identifier, idBase_, hostChosenSpan(), index);
  }

  // The layer that holds point `index`.
  const LayerRange &layerOf(std::size_t index) const;

  std::vector<Position> positions;
  std::vector<unsigned char> selected;  // 1: selected
  std::vector<LayerRange> layers;

 private:
  std::uint64_t idBase_;
  bool explicit_ = false;           // false: every identifier is host-chosen
  std::vector<std::uint64_t> ids_;  // every point's, once one is explicit
};

class Scene {
 public:
  Scene();
  Scene(const Scene &other);
  Scene &operator=(const Scene &other);

  PointSet &set(SetKind kind) {
    return kind == SetKind::kForeground ? foreground : background;
  }
  const PointSet &set(SetKind kind) const {
    return kind == SetKind::kForeground ? foreground : background;
  }

  // Checks that every identifier is non-null and unique across both sets
  // and builds the lookup of explicit identifiers. Call after the last
  // addLayer. Throws InputError; `describe` names a point for the message
  // (e.g. "foreground[1].ids[3]").
  void indexIdentifiers(
      const std::function<std::string(SetKind, std::size_t)> &describe);

  // The set and index of an identifier the host handed out, or false.
  bool locate(std::uint64_t identifier, SetKind &kind,
              std::size_t &index) const {
    if (foreground.decodeDefault(identifier, index)) {
      kind = SetKind::kForeground;
      return true;
    }
    if (background.decodeDefault(identifier, index)) {
      kind = SetKind::kBackground;
      return true;
    }
    if (explicitIds_.empty()) return false;
    return locateExplicit(identifier, kind, index);
  }

  PointSet foreground;
  PointSet background;

 private:
  struct Place {
    SetKind kind;
    std::size_t index;
  };
  bool locateExplicit(std::uint64_t identifier, SetKind &kind,
                      std::size_t &index) const;

  std::unordered_map<std::uint64_t, Place> explicitIds_;
};

}  // namespace simhost

#endif
