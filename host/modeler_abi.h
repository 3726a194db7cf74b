/*
 * modeler_abi.h: the binary interface between a Modeler host and a plug-in
 * module, as Quorline uses it.
 *
 * Both sides include this one header: the module (Quorline.p) and the
 * simulated host (simhost/). It is plain C so that any host can load the
 * module; every layout that the module and the real host must agree on is
 * pinned with a static assertion at the end of the file. Fields the module
 * never touches are still declared where the host owns them, so that the
 * records keep their shape.
 *
 * Builds: a member marked "from build N" exists only on hosts whose build
 * number (from "Product Info") is N or more; an older host has no such
 * entry, and a module must not call through it there. Every member and
 * global without such a mark is on every build.
 *
 * Ownership, unless a field says otherwise: the host owns every record it
 * hands out and keeps it valid until the call that ends its life (`done`
 * for a mesh-edit session, `destroy` for a panel). Texts passed to the host
 * are borrowed for the duration of the call.
 */
#ifndef QUORLINE_MODELER_ABI_H
#define QUORLINE_MODELER_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Export and calling-convention macros ------------------------------ */

/* Win64 has a single calling convention; the macro keeps the place for
 * hosts on platforms that name one. */
#define QL_CALL

#if defined(_WIN32)
#define QL_EXPORT __declspec(dllexport)
#else
#define QL_EXPORT __attribute__((visibility("default")))
#endif

/* ---- Global lookup ----------------------------------------------------- */

/* The host's global lookup: a service name and a use code (always 0 here).
 * Returns the service record, a plain number cast to a pointer ("Product
 * Info"), or null when the host has no such service. */
typedef void *(QL_CALL *GlobalFunc)(const char *serviceName, int useCode);

#define QL_GLOBAL_USE_TRANSIENT 0

/* ---- Module descriptor and server table -------------------------------- */

#define QL_MODULE_SYNC_WORD 0x04121994u
#define QL_MODULE_VERSION 3u
#define QL_MODULE_MACHINE 0x300u

/* One tag of a server: a text and a host-defined code. A list ends with a
 * null text and code 0. */
typedef struct ServerTagInfo {
  const char *string;
  uint32_t tag;
} ServerTagInfo;

#define QL_SRVTAG_MENU 0x50000u  /* text: where the command is offered */
#define QL_SRVTAG_GROUP 0x20000u /* text: the command group */

/* The activation function of a "CommandSequence" server.
 * version: not examined; global: the lookup above; local: the command's
 * LWModCommand; serverData: not examined. Returns 0, or 2 when a service
 * the command needs is missing. */
typedef int(QL_CALL *ActivateFunc)(int version, GlobalFunc global, void *local,
                                   void *serverData);

/* Four pointers. A table ends with a record whose four pointers are null. */
typedef struct ServerRecord {
  const char *className;
  const char *name;
  ActivateFunc activate;
  const ServerTagInfo *tagInfo;
} ServerRecord;

#define QL_CLASS_COMMAND_SEQUENCE "CommandSequence"

/* The exported `_mod_descrip`. The three words come first; the pointers
 * follow on the next 8-byte boundary. */
typedef struct ModuleDescriptor {
  uint32_t sysSync;                          /* QL_MODULE_SYNC_WORD */
  uint32_t sysVersion;                       /* QL_MODULE_VERSION */
  uint32_t sysMachine;                       /* QL_MODULE_MACHINE */
  void *(QL_CALL *startup)(void);            /* returns the module's value */
  void(QL_CALL *shutdown)(void *serverData); /* takes startup's value */
  const ServerRecord *serverTable;
} ModuleDescriptor;

#define QL_MODULE_DESCRIPTOR_SYMBOL "_mod_descrip"

/* ---- Points and the mesh-edit session ---------------------------------- */

/* Opaque, pointer-sized point identifier handed out by the host; never
 * null for a real point. */
typedef struct st_LWPnt *LWPntID;

/* Opaque session state; passed back as the first argument of every
 * MeshEditOp operation. */
typedef struct st_EDState *EDStateRef;

/* Layer codes of pointCount and the scans. */
#define OPLYR_FG 1 /* the foreground layers */
#define OPLYR_BG 2 /* the background layers */

/* Count modes of pointCount. */
#define EDCOUNT_ALL 0
#define EDCOUNT_SELECT 1

/* Point flags: bit 0 is the selection. */
#define EDDF_SELECT 0x1

/* Error codes of `done`. */
#define EDERR_NONE 0      /* keep the edits */
#define EDERR_NOMEMORY 1  /* the module ran out of memory; discard */
#define EDERR_USERABORT 4 /* discard the edits */

/* Selection modes of `done`. */
#define EDSELM_KEEP 0
#define EDSELM_CLEARCURRENT 1

/* editBegin modes the commands use. */
#define OPSEL_GLOBAL 1 /* every point of the layer sets */
#define OPSEL_USER 2   /* the user's selection */

/* One point as the old scan and pointInfo report it. Valid during the
 * callback (pointScan) or until the next MeshEditOp call (pointInfo). */
typedef struct EDPointInfo {
  LWPntID pnt;
  void *userData;
  int layer;
  int flags;          /* EDDF_SELECT when selected */
  double position[3]; /* x, y, z */
  const float *vmapVec;
} EDPointInfo;

/* Old scan: one call per point of the layer, all points. Return 0 to go
 * on. */
typedef int(QL_CALL *EDPointScanFunc)(void *data, const EDPointInfo *info);

/* Fast scan (from build 998): one call per point, identifier only. Return
 * 0 to go on. */
typedef int(QL_CALL *EDFastPointScanFunc)(void *data, LWPntID point);

typedef struct MeshEditOp {
  EDStateRef state;
  int layerNum; /* the primary foreground layer, for information */

  /* Ends the session: error EDERR_*, selection EDSELM_*. No operation of
   * this record may be called afterwards. */
  void(QL_CALL *done)(EDStateRef, int error, int selectionMode);

  /* Number of points of layer OPLYR_FG or OPLYR_BG, EDCOUNT_ALL or
   * EDCOUNT_SELECT. */
  int(QL_CALL *pointCount)(EDStateRef, int layer, int countMode);

  /* Calls `func` for every point of `layer`, selected or not. */
  int(QL_CALL *pointScan)(EDStateRef, EDPointScanFunc func, void *data,
                          int layer);

  /* The record of one point, or null for an unknown identifier. */
  const EDPointInfo *(QL_CALL *pointInfo)(EDStateRef, LWPntID point);

  /* Moves a point of the foreground to pos[0..2]. Takes effect when `done`
   * keeps the edits. Returns 0 on success. */
  int(QL_CALL *pntMove)(EDStateRef, LWPntID point, const double *pos);

  /* ---- The three newer operations ---- */

  /* From build 998. Calls `func` for every point of `layer`; with
   * selectedOnly non-zero only for the selected ones. */
  int(QL_CALL *fastPointScan)(EDStateRef, EDFastPointScanFunc func, void *data,
                              int layer, int selectedOnly);

  /* From build 998. Fills pos[0..2] with the point's current position. */
  void(QL_CALL *pointPos)(EDStateRef, LWPntID point, double *pos);

  /* From build 998. The point's flags word; EDDF_SELECT when selected. */
  unsigned int(QL_CALL *pointFlags)(EDStateRef, LWPntID point);
} MeshEditOp;

/* The command's local data. Valid during the activation. */
typedef struct LWModCommand {
  void *data;           /* host's own */
  const char *argument; /* the command's argument text, or null */
  /* Begins the session; the two buffer arguments are 0. Null when the host
   * cannot begin one. */
  MeshEditOp *(QL_CALL *editBegin)(int pointBuffer, int polygonBuffer,
                                   int mode);
} LWModCommand;

/* ---- Messages ---------------------------------------------------------- */

#define LWMESSAGEFUNCS_GLOBAL "Info Messages 2"

/* Each call shows one line; the module passes null as the second. */
typedef struct LWMessageFuncs {
  void(QL_CALL *info)(const char *line1, const char *line2);
  void(QL_CALL *error)(const char *line1, const char *line2);
  void(QL_CALL *warning)(const char *line1, const char *line2);
} LWMessageFuncs;

/* ---- Product information ----------------------------------------------- */

/* A plain number, not a record: bits 4 to 15 hold the host build number.
 * Build 998 brought the three newer operations of MeshEditOp, the only
 * members that some builds lack. The module's other thresholds (492, 1540
 * to 2518, 2238, 2723) choose what it does, not what the host offers. */
#define LWPRODUCTINFO_GLOBAL "Product Info"
#define LWINF_BUILD_MASK 0xFFF0u
#define LWINF_BUILD_SHIFT 4

/* ---- State query ------------------------------------------------------- */

#define LWSTATEQUERYFUNCS_GLOBAL "LWM: State Query 3"

typedef struct LWStateQueryFuncs {
  int(QL_CALL *numLayers)(void);
  unsigned int(QL_CALL *layerMask)(int layerType);
  const char *(QL_CALL *surface)(void);
  /* Names of the layers of `layerType` (OPLYR_FG, OPLYR_BG) of the object
   * `objectName` (null: the current one). An empty text, never null, when
   * there is none. Valid until the next call. */
  const char *(QL_CALL *layerList)(int layerType, const char *objectName);
  const char *(QL_CALL *object)(void);
} LWStateQueryFuncs;

/* ---- Host display ------------------------------------------------------ */

#define LWHOSTDISPLAYINFO_GLOBAL "Host Display Info"

typedef struct HostDisplayInfo {
  void *instance; /* HINSTANCE of the host */
  void *window;   /* HWND of the host's main window: owns the clipboard */
} HostDisplayInfo;

/* ---- Panel services ---------------------------------------------------- */

#define LWPANELFUNCS_GLOBAL "LWPanelServices"

typedef struct st_LWPanel *LWPanelID;

/* Value type codes of LWValue. */
#define LWT_INTEGER 2
#define LWT_FLOAT 3
#define LWT_POINTER 4

/* A tagged value: the type code, then an integer right after it, or a
 * double or a pointer on the next 8-byte boundary. */
typedef struct LWValInt {
  int type; /* LWT_INTEGER */
  int value;
} LWValInt;

typedef struct LWValFloat {
  int type; /* LWT_FLOAT */
  double value;
} LWValFloat;

typedef struct LWValPointer {
  int type; /* LWT_POINTER */
  void *ptr;
} LWValPointer;

typedef union LWValue {
  int type;
  LWValInt intv;
  LWValFloat flt;
  LWValPointer ptr;
} LWValue;

/* Control description type codes. */
#define LWT_FLOAT_CTL 4   /* "FloatControl": no further field */
#define LWT_BOOL_CTL 8    /* "BoolControl": no further field */
#define LWT_CHOICE_CTL 9  /* "ChoiceControl": items, vertical */
#define LWT_RANGE_CTL 15  /* "PercentControl": width, min, max */
#define LWT_BUTTON_CTL 19 /* "ButtonControl", "BoolButtonControl": w, h */

typedef struct LWPanButtonDesc {
  int type; /* LWT_BUTTON_CTL */
  int width;
  int height;
} LWPanButtonDesc;

typedef struct LWPanChoiceDesc {
  int type;                 /* LWT_CHOICE_CTL */
  const char *const *items; /* null-terminated list, borrowed by the host */
  int vertical;
} LWPanChoiceDesc;

typedef struct LWPanRangeDesc {
  int type; /* LWT_RANGE_CTL */
  int width;
  int min;
  int max;
} LWPanRangeDesc;

typedef union LWPanControlDesc {
  int type;
  LWPanButtonDesc button;
  LWPanChoiceDesc choice;
  LWPanRangeDesc range;
} LWPanControlDesc;

/* Control draw modes. */
#define DR_RENDER 1
#define DR_GHOST 2

/* Control attributes (LWControl get/set). */
#define CTL_X 0
#define CTL_Y 1
#define CTL_W 2
#define CTL_VALUE 4
#define CTL_USEREVENT 14 /* pointer: LWCtlEventFunc */
#define CTL_USERDATA 16  /* pointer: the event function's data */
#define CTL_ACTIVATE 21  /* integer: give the control the keyboard focus */

/* Panel attributes (LWPanelFuncs set). Integer attributes take a pointer to
 * an int; pointer attributes take the pointer itself. */
#define PAN_X 0
#define PAN_Y 1
#define PAN_W 2
#define PAN_H 3
#define PAN_USERDRAW 9  /* pointer: LWPanPlaceFunc, called when placed */
#define PAN_USERDATA 12 /* pointer: the callback data */
#define PAN_USERKEYS 13 /* pointer: LWPanKeyFunc */

/* open() flags: modal, blocking until the dialog ends. */
#define PANF_BLOCKING 1
#define PANF_CANCEL 2
#define PANF_MODAL (PANF_BLOCKING | PANF_CANCEL)

typedef struct LWControl LWControl;

/* Event function of a control: the control and its event data. */
typedef void(QL_CALL *LWCtlEventFunc)(LWControl *control, void *eventData);

/* Keyboard function: the panel, its callback data, the key code (the low
 * 16 bits are the key). Returns 1 when it handled the key, 0 otherwise. */
typedef int(QL_CALL *LWPanKeyFunc)(LWPanelID panel, void *callbackData,
                                   unsigned int key);

/* Placing function: called by the host with the panel and its callback
 * data whenever it places the panel. */
typedef void(QL_CALL *LWPanPlaceFunc)(LWPanelID panel, void *callbackData);

struct LWControl {
  void(QL_CALL *draw)(LWControl *control, int mode);
  void(QL_CALL *get)(LWControl *control, int attribute, LWValue *value);
  void(QL_CALL *set)(LWControl *control, int attribute, LWValue *value);
  void *privateData; /* host's own */
};

typedef struct LWPanelFuncs {
  float version;
  /* A new panel with a title, or null. The second argument is null. */
  LWPanelID(QL_CALL *create)(const char *title, void *reserved);
  void(QL_CALL *destroy)(LWPanelID panel);
  /* Runs the panel; with PANF_MODAL it returns when the dialog ends:
   * non-zero confirmed, 0 cancelled. */
  int(QL_CALL *open)(LWPanelID panel, int flags);
  int(QL_CALL *handle)(LWPanelID panel, int flags);
  void(QL_CALL *draw)(LWPanelID panel, int mode);
  /* Ends a running dialog, confirmed. */
  void(QL_CALL *close)(LWPanelID panel);
  void(QL_CALL *get)(LWPanelID panel, int attribute, void *value);
  void(QL_CALL *set)(LWPanelID panel, int attribute, void *value);
  /* A new control of `typeName`, or null. The description and the label
   * are copied by the host. */
  LWControl *(QL_CALL *addControl)(LWPanelID panel, const char *typeName,
                                   LWPanControlDesc *description,
                                   const char *label);
  void(QL_CALL *destroyControl)(LWControl *control);
  void *user_data;      /* the module's: its dialog record */
  GlobalFunc globalFun; /* the module's: its activation's lookup */
} LWPanelFuncs;

/* ---- Layouts fixed between host and module ----------------------------- */

#if defined(__cplusplus)
#define QL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

QL_STATIC_ASSERT(sizeof(void *) == 8, "a 64-bit interface");
QL_STATIC_ASSERT(offsetof(ModuleDescriptor, sysSync) == 0, "descriptor");
QL_STATIC_ASSERT(offsetof(ModuleDescriptor, sysVersion) == 4, "descriptor");
QL_STATIC_ASSERT(offsetof(ModuleDescriptor, sysMachine) == 8, "descriptor");
QL_STATIC_ASSERT(offsetof(ModuleDescriptor, startup) == 16, "descriptor");
QL_STATIC_ASSERT(offsetof(ModuleDescriptor, shutdown) == 24, "descriptor");
QL_STATIC_ASSERT(offsetof(ModuleDescriptor, serverTable) == 32, "descriptor");
QL_STATIC_ASSERT(sizeof(ModuleDescriptor) == 40, "descriptor");
QL_STATIC_ASSERT(sizeof(ServerRecord) == 32, "four pointers");
QL_STATIC_ASSERT(offsetof(ServerRecord, name) == 8, "server record");
QL_STATIC_ASSERT(offsetof(ServerRecord, activate) == 16, "server record");
QL_STATIC_ASSERT(offsetof(ServerRecord, tagInfo) == 24, "server record");
QL_STATIC_ASSERT(offsetof(ServerTagInfo, tag) == 8, "text, then the code");
QL_STATIC_ASSERT(sizeof(ServerTagInfo) == 16, "tag entry");
#ifdef __cplusplus
QL_STATIC_ASSERT(sizeof(ServerTagInfo::tag) == 4, "32-bit code");
#else
QL_STATIC_ASSERT(sizeof(((ServerTagInfo *)0)->tag) == 4, "32-bit code");
#endif
QL_STATIC_ASSERT(offsetof(LWValInt, value) == 4, "integer after the code");
QL_STATIC_ASSERT(offsetof(LWValFloat, value) == 8, "double on 8 bytes");
QL_STATIC_ASSERT(offsetof(LWValPointer, ptr) == 8, "pointer on 8 bytes");
QL_STATIC_ASSERT(offsetof(LWPanButtonDesc, width) == 4, "button desc");
QL_STATIC_ASSERT(offsetof(LWPanButtonDesc, height) == 8, "button desc");
QL_STATIC_ASSERT(offsetof(LWPanChoiceDesc, items) == 8, "choice desc");
QL_STATIC_ASSERT(offsetof(LWPanRangeDesc, width) == 4, "range desc");
QL_STATIC_ASSERT(offsetof(LWPanRangeDesc, min) == 8, "range desc");
QL_STATIC_ASSERT(offsetof(LWPanRangeDesc, max) == 12, "range desc");
QL_STATIC_ASSERT(offsetof(EDPointInfo, position) % 8 == 0, "positions");

#ifdef __cplusplus
}
#endif

#endif /* QUORLINE_MODELER_ABI_H */
