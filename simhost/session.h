// The mesh-edit session: the MeshEditOp that editBegin hands the module.
// Every operation checks the call against the contract (a live session, an
// identifier the host handed out) before it touches the scene; a breach is
// recorded and answered with a harmless value.
#ifndef QUORLINE_SIMHOST_SESSION_H
#define QUORLINE_SIMHOST_SESSION_H

#include "host/modeler_abi.h"
#include "simhost/recorder.h"
#include "simhost/scenario.h"
#include "simhost/scene.h"

namespace simhost {

class EditSession {
 public:
  EditSession(Scene &scene, const HostSettings &host, ActivationRecord &record);
  EditSession(const EditSession &) = delete;
  EditSession &operator=(const EditSession &) = delete;

  MeshEditOp *op() { return &op_; }
  bool ended() const { return ended_; }

  // The activation returned with the session still open: the host ends it
  // itself and discards the edits.
  void discardOpenSession();

  // Turns a session state pointer back into its session. Null (with a
  // violation recorded) when it is not the current activation's live
  // session.
  static EditSession *resolve(EDStateRef state, const char *operation);

 private:
  static void QL_CALL done(EDStateRef state, int error, int selection);
  static int QL_CALL pointCount(EDStateRef state, int layer, int mode);
  static int QL_CALL pointScan(EDStateRef state, EDPointScanFunc func,
                               void *data, int layer);
  static const EDPointInfo *QL_CALL pointInfo(EDStateRef state, LWPntID point);
  static int QL_CALL pntMove(EDStateRef state, LWPntID point,
                             const double *pos);
  static int QL_CALL fastPointScan(EDStateRef state, EDFastPointScanFunc func,
                                   void *data, int layer, int selectedOnly);
  static void QL_CALL pointPos(EDStateRef state, LWPntID point, double *pos);
  static unsigned int QL_CALL pointFlags(EDStateRef state, LWPntID point);

  // What the three newer members hold on a host before build 998, which
  // does not have them: a call is a violation, answered with nothing done.
  static int QL_CALL missingFastPointScan(EDStateRef state,
                                          EDFastPointScanFunc func, void *data,
                                          int layer, int selectedOnly);
  static void QL_CALL missingPointPos(EDStateRef state, LWPntID point,
                                      double *pos);
  static unsigned int QL_CALL missingPointFlags(EDStateRef state,
                                                LWPntID point);

  // The set a layer code names, or false with a violation recorded.
  bool layerSet(int layer, const char *operation, SetKind &kind);
  // Where an identifier's point is; small enough to come back in a register.
  struct PointPlace {
    std::uint32_t index;  // fits: kMaxPointsPerSet
    SetKind kind;
    bool found;
  };
  // The point an identifier names; not found with a violation recorded.
  // Host-chosen identifiers are decoded inline: every point operation looks
  // a point up, a few million times per run.
  PointPlace findPoint(LWPntID point, const char *operation);
  // The rest of findPoint, out of line: explicit identifiers and the
  // violation.
  [[gnu::noinline]] PointPlace findOtherPoint(LWPntID point,
                                              const char *operation);

  MeshEditOp op_{};
  Scene &scene_;
  const HostSettings &host_;
  ActivationRecord &record_;
  bool ended_ = false;
  // The host-chosen identifiers of each set are base + index * stride with
  // index * stride below the span; the span is 0 for a set with explicit
  // identifiers. Taken when the session begins: no point is added or
  // removed while it lasts.
  std::uint64_t foregroundBase_;
  std::uint64_t foregroundSpan_;
  std::uint64_t backgroundBase_;
  std::uint64_t backgroundSpan_;
  EDPointInfo info_{};  // pointInfo's answer, valid until the next call
};

}  // namespace simhost

#endif
