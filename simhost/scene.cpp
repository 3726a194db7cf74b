/*
 * Builds the scene's point sets layer by layer and finds the point behind an identifier.
 * Identifiers computed from a base and a stride are decoded by arithmetic, while explicit ones
 * need a hash map, filled in a separate pass once the last layer is in. That pass also rejects
 * null and repeated identifiers.
 */
#include "simhost/scene.h"

#include <algorithm>

#include "simhost/errors.h"
#include "simhost/text.h"

namespace simhost {

const char *setName(SetKind kind) {
  return kind == SetKind::kForeground ? "foreground" : "background";
}

void PointSet::addLayer(std::vector<Position> layerPositions,
                        std::vector<unsigned char> layerSelected,
                        const std::vector<std::uint64_t> &layerIds,
                        int number) {
  const std::size_t first = positions.size();
  const std::size_t count = layerPositions.size();
  // Checked before any member changes, so a refused layer leaves the set as it was.
  if (first + count > kMaxPointsPerSet)
    throw InputError("more than " + std::to_string(kMaxPointsPerSet) +
                     " points in one set");
  if (!layerIds.empty() && !explicit_) {
    // The first explicit layer: the earlier layers keep the identifiers the
    // host would have given them.
    explicit_ = true;
    ids_.reserve(first + count);
    // With the foreground base and three earlier points this stores 0x0000510000000010, ...20 and
    // ...30, the same values id() computed until now.
    for (std::size_t i = 0; i < first; ++i)
      ids_.push_back(idBase_ + i * kIdStride);
  }
  if (explicit_) {
    // From the first explicit layer on, id() answers from ids_ alone, so a layer without
    // identifiers must still store its computed ones, counted from its place in the set.
    if (layerIds.empty()) {
      for (std::size_t i = 0; i < count; ++i)
        ids_.push_back(idBase_ + (first + i) * kIdStride);
    } else {
      ids_.insert(ids_.end(), layerIds.begin(), layerIds.end());
    }
  }
  if (positions.empty()) {
    positions = std::move(layerPositions);
    selected = std::move(layerSelected);
  } else {
    positions.insert(positions.end(), layerPositions.begin(),
                     layerPositions.end());
    selected.insert(selected.end(), layerSelected.begin(), layerSelected.end());
  }
  // Keeps one flag per position: flags a layer leaves out become 0.
  selected.resize(positions.size(), 0);
  layers.push_back(LayerRange{first, count, number});
}

const LayerRange &PointSet::layerOf(std::size_t index) const {
  // Layers are few; the last one whose first point is not beyond `index`.
  auto found = std::upper_bound(
      layers.begin(), layers.end(), index,
      [](std::size_t i, const LayerRange &layer) { return i < layer.first; });
  // With layers that begin at 0, 4 and 4, the second one empty, index 4 gives the third. The set
  // must have at least one layer.
  return found == layers.begin() ? layers.front() : *(found - 1);
}

Scene::Scene() : foreground(kForegroundIdBase), background(kBackgroundIdBase) {}
Scene::Scene(const Scene &other) = default;
Scene &Scene::operator=(const Scene &other) = default;

void Scene::indexIdentifiers(
    const std::function<std::string(SetKind, std::size_t)> &describe) {
  explicitIds_.clear();
  const SetKind kinds[] = {SetKind::kForeground, SetKind::kBackground};
  for (SetKind kind : kinds) {
    const PointSet &points = set(kind);
    if (!points.hasExplicitIds()) continue;
    const SetKind otherKind = kind == SetKind::kForeground
                                  ? SetKind::kBackground
                                  : SetKind::kForeground;
    const PointSet &other = set(otherKind);
    explicitIds_.reserve(explicitIds_.size() + points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      std::uint64_t id = points.id(i);
      if (id == 0)
        throw InputError(describe(kind, i) +
                         ": a point identifier must not be null");
      // Computed identifiers never enter the map, so a clash with them has to be looked for here.
      // If the other set is explicit too, its span is 0 and emplace finds the clash instead.
      std::size_t clash = 0;
      if (other.decodeDefault(id, clash))
        throw InputError(describe(kind, i) + ": identifier " + hexText(id) +
                         " is already the one of " + setName(otherKind) +
                         " point " + std::to_string(clash));
      // emplace keeps an existing entry and returns it, which lets the message name the earlier
      // point.
      auto inserted = explicitIds_.emplace(id, Place{kind, i});
      if (!inserted.second)
        throw InputError(describe(kind, i) + ": identifier " + hexText(id) +
                         " is already the one of " +
                         setName(inserted.first->second.kind) + " point " +
                         std::to_string(inserted.first->second.index));
    }
  }
}

bool Scene::locateExplicit(std::uint64_t identifier, SetKind &kind,
                           std::size_t &index) const {
  auto found = explicitIds_.find(identifier);
  if (found == explicitIds_.end()) return false;
  kind = found->second.kind;
  index = found->second.index;
  return true;
}

}  // namespace simhost
