/*
 * Implements the mesh-edit session that a module drives through a table of function pointers. The
 * state value in that table is the address of the EditSession, and the working entries compare it
 * with the current context's session before they use it. Misuse is recorded as a violation and
 * answered with a neutral or failure value. Moves are queued in the activation's record and reach
 * the scene only when done reports no error, so queries made before that still see the old
 * positions. A session ends once, through done or through discardOpenSession.
 */
#include "simhost/session.h"

#include <algorithm>
#include <cstdint>

#include "simhost/context.h"
#include "simhost/text.h"

namespace simhost {

namespace {

std::uint64_t idValue(LWPntID point) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(point));
}

LWPntID pointId(std::uint64_t id) {
  return reinterpret_cast<LWPntID>(static_cast<std::uintptr_t>(id));
}

// Without a current context and its record there is nowhere to note a misuse, and nothing happens.
// The text maker is handed on uncalled, so the message is not built here.
template <typename MakeText>
void record(const char *kind, MakeText &&makeText) {
  HostContext *context = currentContext();
  if (context && context->record)
    context->record->violations.addLazily(kind, makeText);
}

// Every misuse that resolve() answers: out of line, so that the check each
// point operation makes stays a few instructions.
[[gnu::cold, gnu::noinline]] void refuseSession(const HostContext &context,
                                                const EditSession *session,
                                                EDStateRef state,
                                                const char *operation) {
  // resolve() accepts the current session as long as it is open, so a match at this point means
  // that it has ended.
  if (session != nullptr && session == context.session) {
    record("call after done", [&] {
      return std::string(operation) +
             " called after done: the session had already ended; ignored";
    });
    return;
  }
  // Compares addresses only. `session` may be any value the module passed, so it must not be
  // dereferenced here.
  for (const auto &earlier : context.sessions) {
    if (earlier.get() == session) {
      record("stale session", [&] {
        return std::string(operation) +
               " called on the session of an earlier activation; ignored";
      });
      return;
    }
  }
  record("unknown session", [&] {
    return std::string(operation) + " called with session state " +
           hexText(reinterpret_cast<std::uintptr_t>(state)) +
           ", which the host never handed out; ignored";
  });
}

// A call of a member that the host's build does not have. A real host of
// that build has no such entry at all; this one holds a trap there.
[[gnu::cold, gnu::noinline]] void refuseMissingMember(const char *operation,
                                                      const char *what) {
  HostContext *context = currentContext();
  // The host settings are needed too, because the message gives the build.
  if (!context || !context->record || !context->host) return;
  // The operation's name is part of the kind, which keeps the three missing members apart in the
  // record.
  const std::string kind = std::string("missing ") + operation;
  context->record->violations.addLazily(kind.c_str(), [&] {
    return std::string(operation) + " called on a host of build " +
           std::to_string(context->host->build) + ", which has no " + what +
           " (it exists from build " +
           std::to_string(kFirstBuildWithNewerOperations) + "); ignored";
  });
}

// A point operation handed no position to read or fill.
[[gnu::cold, gnu::noinline]] void refuseNullPosition(const char *operation,
                                                     LWPntID point) {
  record("null position", [&] {
    return std::string(operation) + " of point " + hexText(idValue(point)) +
           " with a null position; ignored";
  });
}

}  // namespace

// The identifier bases and spans are copied so that findPoint can decode without going through the
// scene. The scene must therefore gain no layers while the session is in use. A set with explicit
// identifiers has span 0, so its fast decode fails and the lookup goes on to findOtherPoint.
EditSession::EditSession(Scene &scene, const HostSettings &host,
                         ActivationRecord &record)
    : scene_(scene),
      host_(host),
      record_(record),
      foregroundBase_(scene.foreground.idBase()),
      foregroundSpan_(scene.foreground.hostChosenSpan()),
      backgroundBase_(scene.background.idBase()),
      backgroundSpan_(scene.background.hostChosenSpan()) {
  // resolve() casts this value back and compares it with the current session, so the object has to
  // stay at the same address while the module holds the table.
  op_.state = reinterpret_cast<EDStateRef>(this);
  // Without a foreground layer the number falls back to 1, the first layer number.
  op_.layerNum = scene.foreground.layers.empty()
                     ? 1
                     : scene.foreground.layers.front().number;
  op_.done = &EditSession::done;
  op_.pointCount = &EditSession::pointCount;
  op_.pointScan = &EditSession::pointScan;
  op_.pointInfo = &EditSession::pointInfo;
  op_.pntMove = &EditSession::pntMove;
  // Build 998 gets the three real members, build 997 the traps. The pointers are filled either
  // way.
  if (host.build >= kFirstBuildWithNewerOperations) {
    op_.fastPointScan = &EditSession::fastPointScan;
    op_.pointPos = &EditSession::pointPos;
    op_.pointFlags = &EditSession::pointFlags;
  } else {
    op_.fastPointScan = &EditSession::missingFastPointScan;
    op_.pointPos = &EditSession::missingPointPos;
    op_.pointFlags = &EditSession::missingPointFlags;
  }
}

// Inline in this file: every point operation starts with it.
inline EditSession *EditSession::resolve(EDStateRef state,
                                         const char *operation) {
  HostContext *context = currentContext();
  // The cast reads nothing. In the condition below, ended_ comes last on purpose: it is read only
  // once the pointer is known to equal the current session, so a made-up state value is not
  // followed.
  auto *session = reinterpret_cast<EditSession *>(state);
  if (context && context->record && session != nullptr &&
      session == context->session && !session->ended_)
    return session;
  // Outside a recorded activation the call is refused without a violation.
  if (!context || !context->record) return nullptr;
  refuseSession(*context, session, state, operation);
  return nullptr;
}

// Writes `kind` only when it returns true. Callers pass it uninitialised and must test the result
// before they use it.
bool EditSession::layerSet(int layer, const char *operation, SetKind &kind) {
  if (layer == OPLYR_FG) {
    kind = SetKind::kForeground;
    return true;
  }
  if (layer == OPLYR_BG) {
    kind = SetKind::kBackground;
    return true;
  }
  record_.violations.addLazily("bad layer", [&] {
    return std::string(operation) + " called with layer " +
           std::to_string(layer) +
           ": only 1 (foreground) and 2 (background) exist";
  });
  return false;
}

inline EditSession::PointPlace EditSession::findPoint(LWPntID point,
                                                      const char *operation) {
  // For 0x0000510000000030 the offset from the foreground base is 0x20, which is index 2 if the
  // set has at least three points. An identifier below the base wraps round to a huge offset and
  // fails the same range check. An index fits in 32 bits because a set holds at most 2^27 points.
  const std::uint64_t id = idValue(point);
  std::size_t index;
  if (decodeHostChosenId(id, foregroundBase_, foregroundSpan_, index))
    return {static_cast<std::uint32_t>(index), SetKind::kForeground, true};
  if (decodeHostChosenId(id, backgroundBase_, backgroundSpan_, index))
    return {static_cast<std::uint32_t>(index), SetKind::kBackground, true};
  return findOtherPoint(point, operation);
}

// The slow path, for explicit identifiers and for wrong ones. locate() repeats the arithmetic and
// then searches the map of explicit identifiers, which indexIdentifiers must have built by then.
EditSession::PointPlace EditSession::findOtherPoint(LWPntID point,
                                                    const char *operation) {
  SetKind kind;
  std::size_t index;
  if (scene_.locate(idValue(point), kind, index))
    return {static_cast<std::uint32_t>(index), kind, true};
  record_.violations.addLazily("unknown point", [&] {
    return std::string(operation) + " of point identifier " +
           hexText(idValue(point)) +
           ", which the host never handed out; ignored";
  });
  // Only `found` counts in this answer; the set and index are fillers.
  return {0, SetKind::kForeground, false};
}

void QL_CALL EditSession::done(EDStateRef state, int error, int selection) {
  shieldedVoid([&] {
    // This case is tested ahead of resolve(), which would refuse the call as well but record it as
    // "call after done".
    HostContext *context = currentContext();
    auto *session = reinterpret_cast<EditSession *>(state);
    if (context && session != nullptr && session == context->session &&
        session->ended_) {
      // The usual mistake gets its own words.
      record("second done", [&] {
        return "done called a second time (error " + std::to_string(error) +
               ", selection " + std::to_string(selection) +
               "): the session had already ended; ignored";
      });
      return;
    }
    EditSession *s = resolve(state, "done");
    if (!s) return;
    // From here on resolve() refuses this state, and a scan whose callback called done stops
    // before its next point.
    s->ended_ = true;
    s->record_.done = DoneRecord{error, selection};
    // With any other error code the moves stay in the record, but the scene keeps its positions.
    if (error == EDERR_NONE) {
      // Applied in the order of the calls, so the last move of a point wins: (1,0,0) followed by
      // (2,0,0) leaves it at (2,0,0).
      for (const MoveRecord &move : s->record_.moves)
        s->scene_.set(move.set).positions[move.index] = move.to;
    }
    // Does not depend on `error`: the selection is cleared even when the moves were dropped.
    // Background flags are left alone.
    if (selection == EDSELM_CLEARCURRENT) {
      auto &flags = s->scene_.foreground.selected;
      std::fill(flags.begin(), flags.end(), 0);
    }
  });
}

int QL_CALL EditSession::pointCount(EDStateRef state, int layer, int mode) {
  return shielded(0, [&]() -> int {
    EditSession *s = resolve(state, "pointCount");
    SetKind kind;
    if (!s || !s->layerSet(layer, "pointCount", kind)) return 0;
    if (mode != EDCOUNT_ALL && mode != EDCOUNT_SELECT) {
      s->record_.violations.addLazily("bad count mode", [&] {
        return "pointCount called with count mode " + std::to_string(mode) +
               ": only 0 (all) and 1 (selected) exist";
      });
      return 0;
    }
    const PointCountOverride &reported = kind == SetKind::kForeground
                                             ? s->host_.foregroundCounts
                                             : s->host_.backgroundCounts;
    const PointSet &points = s->scene_.set(kind);
    // An override of 0 counts too, since the test is whether a value is present. The real size
    // fits an int, being at most 2^27.
    if (mode == EDCOUNT_ALL)
      return reported.all ? *reported.all : static_cast<int>(points.size());
    if (reported.selected) return *reported.selected;
    int count = 0;
    for (unsigned char flag : points.selected) count += flag != 0;
    return count;
  });
}

int QL_CALL EditSession::pointScan(EDStateRef state, EDPointScanFunc func,
                                   void *data, int layer) {
  return shielded(0, [&]() -> int {
    EditSession *s = resolve(state, "pointScan");
    SetKind kind;
    if (!s || !s->layerSet(layer, "pointScan", kind)) return 0;
    if (!func) {
      record("null callback",
             [] { return "pointScan called with a null callback"; });
      return 0;
    }
    const PointSet &points = s->scene_.set(kind);
    // One record serves the whole scan and is overwritten for the next point, so a callback must
    // copy what it wants to keep.
    EDPointInfo info{};
    // Layers are contiguous and in order, so the callback gets the points by rising index while
    // the layer number is set once per range.
    for (const LayerRange &range : points.layers) {
      info.layer = range.number;
      const std::size_t end = range.first + range.count;
      for (std::size_t i = range.first; i < end; ++i) {
        // The callback may end the session; the scan ends with it.
        if (s->ended_) return 0;
        info.pnt = pointId(points.id(i));
        info.userData = nullptr;
        info.flags = points.selected[i] ? EDDF_SELECT : 0;
        // Moves made by the callback are only queued, so they do not change the positions that
        // later points report.
        info.position[0] = points.positions[i][0];
        info.position[1] = points.positions[i][1];
        info.position[2] = points.positions[i][2];
        info.vmapVec = nullptr;
        // A non-zero answer ends the scan and becomes its result. A result of 0 can mean a full
        // scan, a session ended on the way or a refused call.
        int stop = func(data, &info);
        if (stop != 0) return stop;
      }
    }
    return 0;
  });
}

const EDPointInfo *QL_CALL EditSession::pointInfo(EDStateRef state,
                                                  LWPntID point) {
  using Answer = const EDPointInfo *;
  return shielded<Answer>(nullptr, [&]() -> Answer {
    EditSession *s = resolve(state, "pointInfo");
    if (!s) return nullptr;
    const PointPlace place = s->findPoint(point, "pointInfo");
    if (!place.found) return nullptr;
    // A host that has no record to give for the point.
    if (s->host_.nullPointInfo) return nullptr;
    const std::size_t index = place.index;
    const PointSet &points = s->scene_.set(place.kind);
    // The answer lives in the session, so the next successful pointInfo call overwrites what an
    // earlier returned pointer shows.
    EDPointInfo &info = s->info_;
    // Reset first so that nothing from the previous point remains in fields not set below.
    info = EDPointInfo{};
    info.pnt = point;
    info.layer = points.layerOf(index).number;
    info.flags = points.selected[index] ? EDDF_SELECT : 0;
    info.position[0] = points.positions[index][0];
    info.position[1] = points.positions[index][1];
    info.position[2] = points.positions[index][2];
    return &info;
  });
}

int QL_CALL EditSession::pntMove(EDStateRef state, LWPntID point,
                                 const double *pos) {
  // Here 1 means that the move was refused and 0 that it was queued, so the fallback is 1 and not
  // the 0 that the counts and scans use.
  return shielded(1, [&]() -> int {
    EditSession *s = resolve(state, "pntMove");
    if (!s) return 1;
    const PointPlace place = s->findPoint(point, "pntMove");
    if (!place.found) return 1;
    if (!pos) {
      refuseNullPosition("pntMove", point);
      return 1;
    }
    // Constructed in place from the three doubles: a record built aside and
    // copied in is read back whole from the narrower stores that built it,
    // which stalls.
    s->record_.moves.emplace_back(place.kind, place.index, pos);
    // The scene is still unchanged at this point; done applies the queue or leaves it unused.
    return 0;
  });
}

int QL_CALL EditSession::fastPointScan(EDStateRef state,
                                       EDFastPointScanFunc func, void *data,
                                       int layer, int selectedOnly) {
  return shielded(0, [&]() -> int {
    EditSession *s = resolve(state, "fastPointScan");
    SetKind kind;
    if (!s || !s->layerSet(layer, "fastPointScan", kind)) return 0;
    if (!func) {
      record("null callback",
             [] { return "fastPointScan called with a null callback"; });
      return 0;
    }
    const PointSet &points = s->scene_.set(kind);
    const std::size_t count = points.size();
    // The branch is chosen once, before the loop. It needs both conditions: a selected-only scan
    // must look at the flags, and explicit identifiers cannot be computed from the index.
    if (!selectedOnly && !points.hasExplicitIds()) {
      // The usual scan, every point with a host-chosen identifier: nothing
      // to look up per point.
      const std::uint64_t base = points.idBase();
      for (std::size_t i = 0; i < count; ++i) {
        if (s->ended_) return 0;
        int stop = func(data, pointId(base + i * kIdStride));
        if (stop != 0) return stop;
      }
      return 0;
    }
    // Covers selected-only scans and sets with explicit identifiers; id() picks the stored or the
    // computed one.
    for (std::size_t i = 0; i < count; ++i) {
      if (s->ended_) return 0;
      // The flag is read when its point is reached, not when the scan starts.
      if (selectedOnly && !points.selected[i]) continue;
      int stop = func(data, pointId(points.id(i)));
      if (stop != 0) return stop;
    }
    return 0;
  });
}

void QL_CALL EditSession::pointPos(EDStateRef state, LWPntID point,
                                   double *pos) {
  shieldedVoid([&] {
    EditSession *s = resolve(state, "pointPos");
    if (!s) return;
    const PointPlace place = s->findPoint(point, "pointPos");
    if (!place.found) return;
    if (!pos) {
      refuseNullPosition("pointPos", point);
      return;
    }
    // Reads the scene, so a move queued in this session does not show yet. The refusals above
    // return without writing to `pos`.
    const Position &at = s->scene_.set(place.kind).positions[place.index];
    pos[0] = at[0];
    pos[1] = at[1];
    pos[2] = at[2];
  });
}

unsigned int QL_CALL EditSession::pointFlags(EDStateRef state, LWPntID point) {
  return shielded(0u, [&]() -> unsigned int {
    EditSession *s = resolve(state, "pointFlags");
    if (!s) return 0u;
    const PointPlace place = s->findPoint(point, "pointFlags");
    if (!place.found) return 0u;
    // 0 stands for an unselected point and also for a refused call; only the recorded violation
    // tells them apart.
    return s->scene_.set(place.kind).selected[place.index] ? EDDF_SELECT : 0u;
  });
}

int QL_CALL EditSession::missingFastPointScan(EDStateRef, EDFastPointScanFunc,
                                              void *, int, int) {
  // Neither the state nor the layer is checked and the callback is not called. The 0 returned is
  // what a completed scan gives as well.
  shieldedVoid([] { refuseMissingMember("fastPointScan", "fast point scan"); });
  return 0;
}

void QL_CALL EditSession::missingPointPos(EDStateRef, LWPntID, double *pos) {
  shieldedVoid([] { refuseMissingMember("pointPos", "point position query"); });
  // Zeros rather than whatever the module's buffer held, so that what it
  // goes on to do is the same on every run.
  if (pos) pos[0] = pos[1] = pos[2] = 0.0;
}

unsigned int QL_CALL EditSession::missingPointFlags(EDStateRef, LWPntID) {
  shieldedVoid([] { refuseMissingMember("pointFlags", "point flags query"); });
  return 0u;
}

void EditSession::discardOpenSession() {
  // Does nothing after done, so it can follow an activation whether or not the module closed its
  // session.
  if (ended_) return;
  // Any later call with this state is now refused like one made after done.
  ended_ = true;
  // Discarding takes no undoing, because queued moves never reached the scene. They stay in the
  // record, and the message gives their number.
  record_.violations.addPlain(
      "the activation returned with its mesh-edit session still open (done "
      "was never called): the host ended it and discarded " +
      std::to_string(record_.moves.size()) + " move(s)");
}

}  // namespace simhost
