// The cases of `quorline-host validate`. Each builds a host and a scene as
// data, plays activations through ModuleHost (the host `run` and
// `scenario` use, with its contract checks), and judges the records: the
// host's own violations, what every command owes whatever it is, and, for
// the commands this module is known to offer, what each failure path must
// end with.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "simhost/child_process.h"
#include "simhost/errors.h"
#include "simhost/exports.h"
#include "simhost/loader.h"
#include "simhost/module_host.h"
#include "simhost/text.h"
#include "simhost/validate.h"

namespace simhost::validate {

namespace {

// ---- What the cases know of the commands ---------------------------------

enum class Kind { kUnknown, kAlign, kSymmetrize, kSew, kConform, kMorph };

// One row of the table below. The name is compared as exact text, and the kind selects the dialog
// script, the ledger paths and the expected endings.
struct KnownCommand {
  const char *name;
  Kind kind;
};
// The order of the rows is itself checked: loadCase compares the module's server i with row i and
// wants as many servers as rows. A command added to such a module therefore needs a row here, at
// the position where the module lists it.
const KnownCommand kKnownCommands[] = {
    {"Quorline", Kind::kAlign},
    {"Point_XSymmetrize", Kind::kSymmetrize},
    {"Point_YSymmetrize", Kind::kSymmetrize},
    {"Point_ZSymmetrize", Kind::kSymmetrize},
    {"Point_SnapSew", Kind::kSew},
    {"EseBGConform", Kind::kConform},
    {"EseLocalMrf", Kind::kMorph},
};

// A name without a row yields kUnknown, which loosens the judging instead of failing:
// expectSuccess then returns an empty Expect, and ledgerPaths offers only generic paths.
Kind kindOf(const std::string &server) {
  for (const KnownCommand &known : kKnownCommands)
    if (server == known.name) return known.kind;
  return Kind::kUnknown;
}

// Decides in globalsCase whether withholding the panel service makes the command abort or leaves
// its outcome unchanged.
bool hasDialog(Kind kind) {
  return kind == Kind::kAlign || kind == Kind::kMorph;
}
// The kinds that return 2 without the state-query service; for the others globalsCase expects that
// loss to change nothing.
bool needsBackground(Kind kind) {
  return kind == Kind::kConform || kind == Kind::kMorph;
}

// Ties a host global to the slug used in case names: catalogue() writes "without-" and the slug,
// and globalsCase strips the prefix to find the row again.
struct GlobalCase {
  const char *global;
  const char *slug;
};
const GlobalCase kGlobals[] = {
    {LWMESSAGEFUNCS_GLOBAL, "info-messages"},
    {LWPRODUCTINFO_GLOBAL, "product-info"},
    {LWSTATEQUERYFUNCS_GLOBAL, "state-query"},
    {LWHOSTDISPLAYINFO_GLOBAL, "host-display-info"},
    {LWPANELFUNCS_GLOBAL, "panel-services"},
};

// scanCase names the first four explicitly and treats whatever remains as "delivers-n". A variant
// added here alone would thus be played and judged as an exact delivery.
const char *const kScanVariants[] = {
    "delivers-n-1", "delivers-0", "delivers-n+1", "delivers-2n", "delivers-n"};

// A slug may begin with or contain a hyphen, so coordinatesCase splits its variants at the last
// hyphen, not the first.
struct ExtremeValue {
  const char *slug;
  double value;
  // Whether every formula of the commands stays clear of NaN with it in
  // the input: finite values that no sum or product can overflow.
  bool noNanExpected;
};
// The two largest finite values are marked false like the infinities: max + max overflows to
// infinity, and infinity minus infinity is NaN, so a NaN move can follow from them without a fault
// in the command.
const ExtremeValue kExtremes[] = {
    {"nan", std::numeric_limits<double>::quiet_NaN(), false},
    {"inf", std::numeric_limits<double>::infinity(), false},
    {"-inf", -std::numeric_limits<double>::infinity(), false},
    {"subnormal", std::numeric_limits<double>::denorm_min(), true},
    {"smallest-normal", std::numeric_limits<double>::min(), true},
    {"max", std::numeric_limits<double>::max(), false},
    {"-max", -std::numeric_limits<double>::max(), false},
};

// idsCase gives each style but the last its own identifiers; "stale-session" keeps those the host
// chooses and adds a second activation instead.
const char *const kIdStyles[] = {"low-halves-equal", "near-null", "high-bits",
                                 "descending", "stale-session"};

// The number of fuzz cases per server. Each has its own number in its name, and since the name
// enters the seed, each plays different scripts.
constexpr int kFuzzCases = 3;
// The activations of one fuzz case run one after another in the same host, so what a module keeps
// from one dialog meets the next script.
constexpr int kFuzzActivations = 4;

// Paths through each command's failure table, by name.
std::vector<std::string> ledgerPaths(Kind kind) {
  // Each path is only a name; ledgerCase gives it its scene, dialog and expectation by comparing
  // strings. A path added here without a matching branch there would run on the standard scene and
  // be expected to succeed, as "success" is.
  switch (kind) {
    case Kind::kAlign:
      return {"success", "keep-selection", "none-selected",          "cancel",
              "escape",  "no-axis",        "start-to-end-two-points"};
    case Kind::kSymmetrize:
    case Kind::kSew:
      return {"success", "odd-count", "none-selected", "one-selected"};
    case Kind::kConform:
      return {"success", "none-selected", "no-background-layer",
              "empty-background", "nothing-in-reach"};
    case Kind::kMorph:
      return {"success",          "none-selected",
              "cancel",           "no-background-layer",
              "empty-foreground", "empty-background",
              "counts-differ"};
    case Kind::kUnknown:
      break;
  }
  // For commands outside the table no ending is known. These paths vary the selection, the
  // background and the dialog, and are judged only by the host's violations and the general rules
  // in judge().
  return {"all-selected", "none-selected", "one-selected", "no-background",
          "cancel"};
}

// ---- Scenes and activations as data ---------------------------------------

struct Layer {
  // Parallel to `selected`, entry by entry; when `ids` is filled it needs one entry per point as
  // well.
  std::vector<Position> points;
  std::vector<unsigned char> selected;
  std::vector<std::uint64_t> ids;  // empty: host-chosen
};

// Eight points in a loose row, the first six selected:
//   x = i, y = (i mod 3) / 4, z = (i mod 2) / 2
Layer standardForeground(std::size_t count = 8, std::size_t selected = 6) {
  // For example, point 5 is (5, 0.5, 0.5), since 5 mod 3 is 2 and 5 mod 2 is 1. The selected
  // points form a prefix of the row; a `selected` above `count` simply selects all of them.
  Layer layer;
  for (std::size_t i = 0; i < count; ++i) {
    layer.points.push_back(
        {static_cast<double>(i), (i % 3) * 0.25, (i % 2) * 0.5});
    layer.selected.push_back(i < selected ? 1 : 0);
  }
  return layer;
}

// The foreground shifted by (0.1, 0.2, -0.1) plus `shift` on x: each
// background point lies near the foreground point of its index.
Layer standardBackground(std::size_t count = 8, double shift = 0.0) {
  // Passing `count` twice selects every background point, which scanCase relies on when it
  // announces the background counts. Point 2, for example, goes from (2, 0.5, 0) to about (2.1,
  // 0.7, -0.1).
  Layer layer = standardForeground(count, count);
  for (Position &p : layer.points) {
    p[0] += 0.1 + shift;
    p[1] += 0.2;
    p[2] -= 0.1;
  }
  return layer;
}

// Replaces the whole selection instead of adding to it. A count of 0 clears it, and a range
// reaching past the last point is cut off there.
void selectOnly(Layer &layer, std::size_t first, std::size_t count) {
  for (std::size_t i = 0; i < layer.selected.size(); ++i)
    layer.selected[i] = i >= first && i < first + count ? 1 : 0;
}

// The standard starting point that each case alters. Whether the scene gets a background layer
// depends on host.backgroundLayer alone, not on `background` holding a value, so the cases set
// that flag themselves.
struct Setup {
  HostSettings host;
  Layer foreground = standardForeground();
  std::optional<Layer> background = standardBackground();
};

// Builds the scene from the same Setup that configures the host, so that the layer flag the host
// reports and the layers in the scene agree.
Scene makeScene(const Setup &setup) {
  Scene scene;
  scene.foreground.addLayer(setup.foreground.points, setup.foreground.selected,
                            setup.foreground.ids, 1);
  // A background layer may be there and empty.
  if (setup.host.backgroundLayer) {
    // A named object because the next line binds a reference to it: with `background` reset, the
    // layer is still added, with no points, no selection and no identifiers.
    const Layer empty;
    const Layer &layer = setup.background ? *setup.background : empty;
    scene.background.addLayer(layer.points, layer.selected, layer.ids, 2);
  }
  // Labels points by set and index, such as the set's name followed by "[3]". It comes after both
  // layers are added, so the index covers the finished scene.
  scene.indexIdentifiers([](SetKind kind, std::size_t index) {
    return std::string(setName(kind)) + "[" + std::to_string(index) + "]";
  });
  return scene;
}

// The script that confirms a command's dialog so that it does something.
std::string successDialog(Kind kind) {
  // The "q" chooses an axis: ledgerCase plays a bare "ok" and expects the command to abort with
  // "Not selected axis". The empty string for the other kinds means that no script is set at all.
  if (kind == Kind::kAlign) return "key=q,ok";
  if (kind == Kind::kMorph) return "set=Ratio:50,ok";
  return "";
}

// An empty script is not parsed; `activation.dialog` then keeps its default. The raw text is
// stored beside the parsed form because dialogFuzzCase quotes it in its fault report.
Activation makeActivation(const std::string &command, const std::string &dialog,
                          std::optional<std::string> argument = std::nullopt) {
  Activation activation;
  activation.command = command;
  activation.argument = std::move(argument);
  if (!dialog.empty()) activation.dialog = parseDialogScript(dialog);
  activation.dialogText = dialog;
  return activation;
}

// ---- Judging ---------------------------------------------------------------

struct Expect {
  // A member left unset is not judged. A default Expect therefore holds an activation only to the
  // host's violations and the general rules at the top of judge().
  std::optional<int> result;
  // Set: the done the run must end with (nullopt inside: no done at all).
  std::optional<std::optional<DoneRecord>> done;
  // An empty list is a demand, namely that no message is shown; leaving the optional unset accepts
  // whatever messages appear.
  std::optional<std::vector<MessageRecord>> messages;
  bool noEditBegin = false;   // editBegin may not even be called
  std::optional<bool> moves;  // true: something moves; false: nothing
  bool noNanMoves = false;    // the inputs give no NaN anywhere
};

// An unknown command gets no expectations, since nothing is known of how it ends. The known ones
// must return 0, show nothing and move something.
Expect expectSuccess(Kind kind) {
  Expect e;
  if (kind == Kind::kUnknown) return e;
  e.result = 0;
  // The second field of the done record differs by kind: conform and morph end with 0, the align,
  // symmetrize and sew commands with 1. The "keep-selection" path of the align command overrides
  // it.
  const int selection = kind == Kind::kConform || kind == Kind::kMorph ? 0 : 1;
  e.done = DoneRecord{0, selection};
  e.messages = std::vector<MessageRecord>{};
  e.moves = true;
  return e;
}

// An abort is not a failed return: the command still returns 0 and shows the abort through done(4,
// 0). Without an argument the empty list demands that it aborts silently.
Expect expectAbort(std::vector<MessageRecord> messages = {}) {
  Expect e;
  e.result = 0;
  e.done = DoneRecord{4, 0};
  e.messages = std::move(messages);
  e.moves = false;
  return e;
}

// Without a background layer the command warns and never begins an edit.
Expect expectNoBackgroundLayer() {
  Expect e;
  e.result = 0;
  // This fills the outer optional with an empty inner one, which demands that no done was
  // recorded. Assigning std::nullopt would empty the outer one and switch the check off.
  e.done = std::optional<DoneRecord>{};
  e.messages = std::vector<MessageRecord>{{"warning", "non BG Layer"}};
  e.noEditBegin = true;
  return e;
}

// Unlike an abort, the command reports the failure by returning 2, with no done and no message.
// Whether editBegin may have been called is left open, because the refused edit uses this
// expectation too; globalsCase adds that demand for withheld globals.
Expect expectMissingService() {
  Expect e;
  e.result = 2;
  e.done = std::optional<DoneRecord>{};
  e.messages = std::vector<MessageRecord>{};
  e.moves = false;
  return e;
}

std::string doneText(const std::optional<DoneRecord> &done) {
  if (!done) return "no done";
  return "done(" + std::to_string(done->error) + ", " +
         std::to_string(done->selection) + ")";
}

std::string messagesText(const std::vector<MessageRecord> &messages) {
  if (messages.empty()) return "no message";
  std::string text;
  for (const MessageRecord &m : messages) {
    if (!text.empty()) text += ", ";
    text += m.kind + " \"" + m.text + "\"";
  }
  return text;
}

// Everything wrong with one activation's record; empty when it is sound.
std::vector<std::string> judge(const ActivationRecord &record,
                               const Scene &before, const Expect &expect) {
  // Faults are collected rather than stopping at the first. Their order matters, because verdict()
  // quotes only the first in full: the host's violations come ahead of the general rules, and
  // those ahead of the case's own expectations.
  std::vector<std::string> faults;
  for (const std::string &text : record.violations.texts())
    faults.push_back("VIOLATION: " + text);
  if (record.result == 2 && record.done)
    faults.push_back("returned 2 after ending its session with " +
                     doneText(record.done) +
                     ": 2 means a service was missing and nothing began");
  if (record.done && record.done->error != 0 && !record.moves.empty())
    faults.push_back("moved " + std::to_string(record.moves.size()) +
                     " point(s) on a path that ended with " +
                     doneText(record.done));
  // The loop stops at the first offending move, so a command that moves a whole layer wrongly adds
  // one fault and not one per point.
  for (const MoveRecord &move : record.moves) {
    if (move.set == SetKind::kBackground) {
      faults.push_back("moved background point " + std::to_string(move.index));
      break;
    }
    // The selection is read from the scene as it was before the activation, since the command may
    // clear it while running. The range test must come first, as it guards the indexing of
    // `selected`.
    if (move.index >= before.foreground.size() ||
        !before.foreground.selected[move.index]) {
      faults.push_back("moved unselected foreground point " +
                       std::to_string(move.index));
      break;
    }
  }
  if (expect.noNanMoves) {
    for (const MoveRecord &move : record.moves) {
      // Only NaN counts here; a move to an infinite coordinate passes this check.
      if (std::isnan(move.to[0]) || std::isnan(move.to[1]) ||
          std::isnan(move.to[2])) {
        faults.push_back("moved point " + std::to_string(move.index) +
                         " to NaN from finite input");
        break;
      }
    }
  }
  if (expect.result && record.result != *expect.result)
    faults.push_back("returned " + std::to_string(record.result) +
                     ", expected " + std::to_string(*expect.result));
  if (expect.noEditBegin && record.editBeginMode)
    faults.push_back("called editBegin where no session may begin");
  if (expect.done) {
    const std::optional<DoneRecord> &want = *expect.done;
    // Equal means both absent, or both present with the same fields. If done(4, 0) is wanted and
    // none was recorded, the first comparison is already false, so the empty record.done is not
    // dereferenced.
    const bool same = want.has_value() == record.done.has_value() &&
                      (!want || (want->error == record.done->error &&
                                 want->selection == record.done->selection));
    if (!same)
      faults.push_back("ended with " + doneText(record.done) + ", expected " +
                       doneText(want));
  }
  if (expect.messages) {
    // The sizes are compared first, so the loop can index both lists by the same i. Order counts,
    // and kind and text must match exactly.
    bool same = expect.messages->size() == record.messages.size();
    for (std::size_t i = 0; same && i < record.messages.size(); ++i)
      same = (*expect.messages)[i].kind == record.messages[i].kind &&
             (*expect.messages)[i].text == record.messages[i].text;
    if (!same)
      faults.push_back("showed " + messagesText(record.messages) +
                       ", expected " + messagesText(*expect.messages));
  }
  // A single recorded move satisfies this; the destinations are not compared.
  if (expect.moves && *expect.moves && record.moves.empty())
    faults.push_back("moved nothing where the points should move");
  return faults;
}

// Condenses the faults to one line: three faults give the first one's text and " (and 2 more)".
// Callers that want to add context therefore edit faults.front() before calling this. A pass may
// carry a remark of its own in `passReason`.
CaseResult verdict(const std::vector<std::string> &faults,
                   std::string passReason = {}) {
  CaseResult result;
  if (faults.empty()) {
    result.reason = std::move(passReason);
    return result;
  }
  result.status = Status::kFailed;
  result.reason = faults.front();
  if (faults.size() > 1)
    result.reason += " (and " + std::to_string(faults.size() - 1) + " more)";
  return result;
}

// The reference comes from the host's library, so use it only while that host is alive. A server
// without an activation is treated like an absent one, and both throw ModuleError.
const ServerInfo &serverOf(const ModuleHost &host, const std::string &name) {
  const ServerInfo *server = host.library().find(name);
  if (!server || !server->activate)
    throw ModuleError("the module has no activation for \"" + name + "\"");
  return *server;
}

// Plays the activations in one loaded module on one scene, judging each
// against its expectation.
std::vector<std::string> play(
    const CaseSettings &settings, const Setup &setup,
    const std::vector<Activation> &activations,
    const std::function<Expect(std::size_t)> &expectFor) {
  // One host and one scene serve all the activations, so module state and scene changes carry over
  // from each to the next. Cases that need a fresh module for each run make their own host.
  ModuleHost host(settings.module, setup.host, "validate");
  Scene scene = makeScene(setup);
  std::vector<std::string> faults;
  for (std::size_t i = 0; i < activations.size(); ++i) {
    const ServerInfo &server = serverOf(host, activations[i].command);
    // Copied anew in each round: a later activation must be judged against the selection the
    // earlier ones left, not the one the scene started with.
    const Scene before = scene;
    ActivationRecord record = host.activate(server, activations[i], scene);
    // `expectFor` receives the index counted from 0, while the fault text counts activations from
    // 1 and omits the prefix when there is only one.
    for (std::string &fault : judge(record, before, expectFor(i)))
      faults.push_back(activations.size() > 1
                           ? "activation " + std::to_string(i + 1) + ": " +
                                 fault
                           : fault);
  }
  return faults;
}

// The case of one activation on a fresh host and scene. Capturing `expect` by reference is sound
// because play() has returned before the reference could end.
std::vector<std::string> playOne(const CaseSettings &settings,
                                 const Setup &setup,
                                 const Activation &activation,
                                 const Expect &expect) {
  return play(settings, setup, {activation},
              [&](std::size_t) { return expect; });
}

// ---- The families ----------------------------------------------------------

CaseResult loadCase(const CaseSettings &settings) {
  std::vector<std::string> faults;
  CaseResult result;
  // Uses the library directly, without a ModuleHost, because this case inspects the module's
  // records and plays no activation.
  ModuleLibrary library(settings.module);
  const ModuleDescriptor &d = library.descriptor();
  if (d.sysVersion != QL_MODULE_VERSION)
    faults.push_back("interface version " + std::to_string(d.sysVersion) +
                     ", expected " + std::to_string(QL_MODULE_VERSION));
  if (d.sysMachine != QL_MODULE_MACHINE)
    faults.push_back("machine word " + hexText(d.sysMachine) + ", expected " +
                     hexText(QL_MODULE_MACHINE));
  // One known name is enough to hold the module to the whole table. A module with none of them
  // skips that comparison and is judged on its versions, start-up value and exports.
  bool known = false;
  for (const ServerInfo &server : library.servers())
    known = known || kindOf(server.name) != Kind::kUnknown;
  if (known) {
    // A module that offers the known commands offers exactly them, in
    // their order, each with its tags.
    const auto &servers = library.servers();
    const std::size_t count = std::size(kKnownCommands);
    if (servers.size() != count)
      faults.push_back(std::to_string(servers.size()) +
                       " server records before the null end, expected " +
                       std::to_string(count));
    // Runs over the shorter of the two lists, so a wrong count is reported once and the rows
    // present are still compared. With six servers against seven rows, the first six are checked.
    for (std::size_t i = 0; i < std::min(count, servers.size()); ++i) {
      const ServerInfo &server = servers[i];
      const std::string want = kKnownCommands[i].name;
      if (server.name != want) {
        faults.push_back("server " + std::to_string(i + 1) + " is \"" +
                         server.name + "\", expected \"" + want + "\"");
        // The class and tag checks below belong to this row's command, so they would mean nothing
        // for a server of another name.
        continue;
      }
      if (server.className != QL_CLASS_COMMAND_SEQUENCE)
        faults.push_back("\"" + want + "\" has class \"" + server.className +
                         "\"");
      const bool pair = kKnownCommands[i].kind == Kind::kSymmetrize ||
                        kKnownCommands[i].kind == Kind::kSew;
      // The whole list is compared, so the order, the number and the values of the tags count, not
      // just whether they are present. The symmetrize and sew commands carry "spnt" where the
      // others carry "pnt".
      const std::vector<std::pair<std::string, std::uint32_t>> tags = {
          {pair ? "spnt" : "pnt", 0x50000u}, {"Zentrova", 0x20000u}};
      if (server.tags != tags)
        faults.push_back("\"" + want + "\" has other tags than " +
                         tags[0].first + " and Zentrova");
    }
  }
  // The start-up value is a pointer by type but is only compared as a number here, not
  // dereferenced.
  if (reinterpret_cast<std::uintptr_t>(library.startupValue()) != 4)
    faults.push_back(
        "start-up returned " +
        hexText(reinterpret_cast<std::uintptr_t>(library.startupValue())) +
        ", expected 4");
  // A second start-up on the loaded module must give the same value as the first. It is paired
  // with its own shutdown, which receives the value this call returned.
  if (d.startup) {
    void *again = d.startup();
    if (reinterpret_cast<std::uintptr_t>(again) != 4)
      faults.push_back("start-up called again returned " +
                       hexText(reinterpret_cast<std::uintptr_t>(again)) +
                       ", expected 4");
    if (d.shutdown) d.shutdown(again);
  }
  // The comparison is with a list of exactly one name, so a module that exports nothing fails as
  // well as one that exports more.
  const std::vector<std::string> exports = exportedNames(settings.module);
  if (exports != std::vector<std::string>{QL_MODULE_DESCRIPTOR_SYMBOL}) {
    std::string names;
    for (const std::string &name : exports)
      names += (names.empty() ? "" : ", ") + name;
    faults.push_back("exports " + names + "; only " +
                     QL_MODULE_DESCRIPTOR_SYMBOL " may be exported");
  }
  // The filter must stay the same as in runCase: case names are made from this list, and the child
  // rebuilds its own list to find them. The servers are gathered even when faults were found.
  for (const ServerInfo &server : library.servers())
    if (server.className == QL_CLASS_COMMAND_SEQUENCE && server.activate)
      result.servers.push_back(server.name);
  CaseResult judged =
      verdict(faults, std::to_string(result.servers.size()) + " servers");
  // verdict() builds a new CaseResult without servers, so the list has to be moved in afterwards.
  judged.servers = std::move(result.servers);
  return judged;
}

// Success is the starting expectation, so a service the command has no branch for below, such as
// the product information, must make no difference when it is withheld.
CaseResult globalsCase(const CaseSettings &settings, const CaseSpec &spec) {
  const Kind kind = kindOf(spec.server);
  Setup setup;
  setup.host.backgroundLayer = true;
  Expect expect = expectSuccess(kind);
  if (spec.variant == "edit-refused") {
    setup.host.refuseEdit = true;
    // editBegin may be called here, since it is the call that gets refused, so noEditBegin stays
    // off.
    expect = expectMissingService();
  } else {
    // For example, "without-state-query" leaves "state-query", which selects its row in kGlobals.
    const std::string slug =
        spec.variant.substr(std::string("without-").size());
    for (const GlobalCase &global : kGlobals) {
      if (slug != global.slug) continue;
      setup.host.missingGlobals.push_back(global.global);
      // Made a std::string so that the comparisons below go by text and not by the addresses of
      // two literals.
      const std::string name = global.global;
      // The message functions are demanded of each command, even an unknown one, while the state
      // query matters only to kinds that need the background. Both losses must be noticed before
      // editBegin.
      if (name == LWMESSAGEFUNCS_GLOBAL ||
          (name == LWSTATEQUERYFUNCS_GLOBAL && needsBackground(kind))) {
        expect = expectMissingService();
        expect.noEditBegin = true;
      } else if (name == LWPANELFUNCS_GLOBAL && hasDialog(kind)) {
        // Losing the panels is an abort and not a return of 2: the command must end its session
        // with done(4, 0) and show no message.
        expect = expectAbort();
      }
    }
  }
  return verdict(playOne(settings, setup,
                         makeActivation(spec.server, successDialog(kind)),
                         expect));
}

// Starts from the standard scene, the confirming dialog and the success expectation. The first
// block then applies the scene changes that depend on the path name alone, and the switch adds
// what the command's kind makes of them.
CaseResult ledgerCase(const CaseSettings &settings, const CaseSpec &spec) {
  const Kind kind = kindOf(spec.server);
  const std::string &path = spec.variant;
  Setup setup;
  setup.host.backgroundLayer = true;
  std::string dialog = successDialog(kind);
  std::optional<std::string> argument;
  Expect expect = expectSuccess(kind);
  auto warning = [](const char *text) {
    return std::vector<MessageRecord>{{"warning", text}};
  };
  // Clears both the points and the layer flag. Resetting only the points, as the
  // "empty-background" paths do, leaves a layer that exists but is empty, which the commands must
  // answer differently.
  auto noBackground = [&] {
    setup.background.reset();
    setup.host.backgroundLayer = false;
  };

  if (path == "none-selected") selectOnly(setup.foreground, 0, 0);
  if (path == "one-selected") selectOnly(setup.foreground, 3, 1);
  if (path == "all-selected") selectOnly(setup.foreground, 0, 8);
  if (path == "no-background" || path == "no-background-layer") noBackground();
  // The align branch replaces this with a script that picks an axis first, so that its cancel
  // discards a real choice.
  if (path == "cancel") dialog = "cancel";

  switch (kind) {
    case Kind::kAlign:
      if (path == "keep-selection") {
        dialog = "key=q,key=s,ok";
        // Only the done changes: the extra "s" key makes the command end with selection 0 instead
        // of 1, and the points must still move.
        expect.done = DoneRecord{0, 0};
      } else if (path == "none-selected") {
        expect = expectAbort();
      } else if (path == "cancel") {
        dialog = "key=q,cancel";
        expect = expectAbort();
      } else if (path == "escape") {
        dialog = "key=q,key=Esc";
        expect = expectAbort();
      } else if (path == "no-axis") {
        dialog = "ok";
        expect = expectAbort(warning("Not selected axis"));
      } else if (path == "start-to-end-two-points") {
        // Selects points 2 and 3. That is one point short of what this path needs, so confirming
        // the dialog must give the warning and abort.
        selectOnly(setup.foreground, 2, 2);
        dialog = "key=7,key=q,ok";
        expect = expectAbort(warning("Need 3pts or more"));
      }
      break;
    case Kind::kSymmetrize:
    case Kind::kSew:
      // Five selected points still have to succeed: the expectation stays unchanged, so something
      // must move and no warning may appear.
      if (path == "odd-count") selectOnly(setup.foreground, 0, 5);
      if (path == "none-selected" || path == "one-selected")
        expect = expectAbort(warning("Need 2pts or more"));
      break;
    case Kind::kConform:
      if (path == "none-selected") {
        // Nothing to do is no failure: an empty edit, kept.
        expect.moves = false;
      } else if (path == "no-background-layer") {
        expect = expectNoBackgroundLayer();
      } else if (path == "empty-background") {
        // The layer flag stays set, so here the command must end with done(4, 0), whereas without
        // a layer it must record no done at all.
        setup.background.reset();
        expect = expectAbort(warning("BG is Empty"));
      } else if (path == "nothing-in-reach") {
        // The background's x then starts at 1000.1 while the selected foreground ends at 5, so the
        // closest pair is more than 995 apart.
        setup.background = standardBackground(8, 1000.0);
        expect = expectAbort(warning("not found near point"));
      }
      break;
    case Kind::kMorph:
      if (path == "none-selected") {
        expect.moves = false;
      } else if (path == "cancel") {
        expect = expectAbort();
      } else if (path == "no-background-layer") {
        expect = expectNoBackgroundLayer();
      } else if (path == "empty-foreground") {
        // The background keeps its eight points, so the counts differ as well; the command must
        // name the empty foreground and not the mismatch.
        setup.foreground = Layer{};
        expect = expectAbort(warning("FG is Empty"));
      } else if (path == "empty-background") {
        setup.background.reset();
        expect = expectAbort(warning("BG is Empty"));
      } else if (path == "counts-differ") {
        // Seven background points meet eight foreground points. It is the whole layers that
        // differ, since the selection of six is untouched.
        setup.background = standardBackground(7);
        expect = expectAbort(warning("Mismatch FG/BG"));
      }
      break;
    case Kind::kUnknown:
      break;
  }
  return verdict(playOne(
      settings, setup, makeActivation(spec.server, dialog, argument), expect));
}

CaseResult scanCase(const CaseSettings &settings, const CaseSpec &spec) {
  // pointCount says n selected of n + 2 foreground points (and n + 2
  // background points); the scans deliver `delivered` selected ones.
  constexpr int n = 6;
  const std::string &v = spec.variant;
  // With n = 6 the five variants deliver 5, 0, 7, 12 and 6 selected points.
  const int delivered = v == "delivers-n-1"   ? n - 1
                        : v == "delivers-0"   ? 0
                        : v == "delivers-n+1" ? n + 1
                        : v == "delivers-2n"  ? 2 * n
                                              : n;
  const Kind kind = kindOf(spec.server);
  Setup setup;
  setup.host.backgroundLayer = true;
  // The scene grows with the delivery while the announced counts below stay fixed. For
  // "delivers-n+1" it holds 9 points, 7 of them selected, but the host announces 8 and 6, so a
  // command that sizes a buffer from the counts meets more points than it was told of.
  const std::size_t total = static_cast<std::size_t>(delivered) + 2;
  setup.foreground =
      standardForeground(total, static_cast<std::size_t>(delivered));
  setup.background = standardBackground(total);
  setup.host.foregroundCounts.all = n + 2;
  setup.host.foregroundCounts.selected = n;
  setup.host.backgroundCounts.all = n + 2;
  setup.host.backgroundCounts.selected = n + 2;
  Expect expect;
  expect.result = 0;
  // Only an honest count has a known ending. With the others the command may abort or carry on,
  // but it must return 0 and keep the general rules.
  if (delivered == n) expect = expectSuccess(kind);
  return verdict(playOne(settings, setup,
                         makeActivation(spec.server, successDialog(kind)),
                         expect));
}

CaseResult coordinatesCase(const CaseSettings &settings, const CaseSpec &spec) {
  const Kind kind = kindOf(spec.server);
  // Searching from the end keeps hyphens inside the value's name: "-inf-fg" splits into "-inf" and
  // "fg", and "smallest-normal-bg" into "smallest-normal" and "bg". Searching from the front would
  // leave an empty slug for the first.
  const std::size_t dash = spec.variant.rfind('-');
  const std::string slug = spec.variant.substr(0, dash);
  const bool inBackground = spec.variant.substr(dash + 1) == "bg";
  const ExtremeValue *extreme = nullptr;
  for (const ExtremeValue &e : kExtremes)
    if (slug == e.slug) extreme = &e;
  if (!extreme) throw InputError("no such value: " + slug);
  Setup setup;
  setup.host.backgroundLayer = true;
  Layer &layer = inBackground ? *setup.background : setup.foreground;
  // In every coordinate somewhere: one point on x, one on y and z, one on
  // all three.
  layer.points[1][0] = extreme->value;
  layer.points[3][1] = extreme->value;
  layer.points[3][2] = extreme->value;
  layer.points[4] = {extreme->value, extreme->value, extreme->value};
  // No success is demanded, because an extreme value may rightly change how the command ends.
  // Returning 0 is required, and for the two smallest values also that no move goes to NaN.
  Expect expect;
  expect.result = 0;
  expect.noNanMoves = extreme->noNanExpected;
  std::string dialog = successDialog(kind);
  // The middle on every axis: the reference rows meet the value on all
  // three.
  if (kind == Kind::kAlign) dialog = "key=4,key=Space,ok";
  return verdict(
      playOne(settings, setup, makeActivation(spec.server, dialog), expect));
}

std::uint64_t caseSeed(std::uint64_t seed, const std::string &name) {
  // FNV-1a of the name over the run's seed: each case its own sequence,
  // the same for the same seed.
  std::uint64_t hash = 1469598103934665603ull ^ seed;
  // The unsigned char keeps bytes above 127 from being sign-extended before the exclusive or, and
  // the unsigned product wraps by definition. Renaming a case changes its sequence, since the name
  // is part of the hash.
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// Produces one dialog script of 1 to 14 steps joined by commas. It makes no attempt at a sensible
// order: steps can follow an "ok", and a script can finish with neither "ok" nor "cancel".
std::string fuzzScript(std::mt19937_64 &random) {
  static const char *const kMeaningfulKeys[] = {
      "1", "2", "3", "4",   "5",     "6",   "7",     "q",      "w",     "e",
      "a", "s", "d", "Tab", "Enter", "Esc", "Space", "#65549", "#65563"};
  static const char *const kValues[] = {"0",      "1",   "-1",  "0.5",
                                        "100",    "150", "-50", "1e300",
                                        "-1e300", "6",   "7",   "12345"};
  // Reduces the engine's output directly: the standard fixes the sequence of mt19937_64 but leaves
  // the algorithms of the distributions to each library. `count` must not be 0.
  auto pick = [&](std::size_t count) {
    return static_cast<std::size_t>(random() % count);
  };
  std::string script;
  const std::size_t length = 1 + pick(14);
  for (std::size_t i = 0; i < length; ++i) {
    std::string action;
    // The ten outcomes set the weights: three for meaningful keys, two for arbitrary key codes,
    // two for setting a value, one for a click, and one each for confirming and cancelling.
    switch (pick(10)) {
      case 0:
      case 1:
      case 2:
        action = std::string("key=") +
                 kMeaningfulKeys[pick(std::size(kMeaningfulKeys))];
        break;
      case 3:
      case 4:
        action = "key=#" + std::to_string(random() % 65536);
        break;
      case 5:
      case 6:
        // The control index runs from 0 to 11 whatever the dialog contains, and the values include
        // ones far out of proportion, such as 1e300.
        action = "set=" + std::to_string(pick(12)) + ":" +
                 kValues[pick(std::size(kValues))];
        break;
      case 7:
        action = "click=" + std::to_string(pick(12));
        break;
      case 8:
        action = pick(2) ? "ok" : "key=Enter,key=d,key=Enter";
        break;
      default:
        action = pick(2) ? "cancel" : "key=Esc,key=Esc,cancel";
        break;
    }
    script += (script.empty() ? "" : ",") + action;
  }
  return script;
}

CaseResult dialogFuzzCase(const CaseSettings &settings, const CaseSpec &spec) {
  const std::uint64_t seed = caseSeed(settings.seed, spec.name);
  // One engine feeds all the scripts of the case, so each depends on the ones drawn before it.
  // Changing how many numbers a script draws changes the later scripts too.
  std::mt19937_64 random(seed);
  Setup setup;
  setup.host.backgroundLayer = true;
  std::vector<Activation> activations;
  for (int i = 0; i < kFuzzActivations; ++i)
    activations.push_back(makeActivation(spec.server, fuzzScript(random)));
  std::vector<std::string> faults =
      play(settings, setup, activations, [](std::size_t) {
        Expect e;
        // What a random script leads to is not predicted, so only the return value is fixed.
        e.result = 0;
        return e;
      });
  if (!faults.empty()) {
    std::string scripts;
    for (const Activation &a : activations)
      scripts += (scripts.empty() ? "" : " | ") + a.dialogText;
    // Reports the run's seed, not the one derived from the name: the run's seed and the case name
    // together give the sequence again. The scripts follow in the order they were played.
    faults.front() += " [seed " + std::to_string(settings.seed) +
                      "; scripts: " + scripts + "]";
  }
  return verdict(faults, "seed " + std::to_string(settings.seed));
}

// The value control `index` of the first dialog showed when it opened.
std::optional<double> valueAtOpen(const ActivationRecord &record,
                                  std::size_t index) {
  // Each level is tested before it is read, so a record without a dialog, or with fewer controls,
  // gives nullopt instead of an exception. repeatCase then reports the value as "none".
  if (!record.dialogs.is_array() || record.dialogs.empty()) return std::nullopt;
  const nlohmann::json &dialog = record.dialogs.front();
  if (!dialog.is_object() || !dialog.contains("controls")) return std::nullopt;
  const nlohmann::json &controls = dialog.at("controls");
  if (!controls.is_array() || index >= controls.size()) return std::nullopt;
  const nlohmann::json &control = controls.at(index);
  if (!control.is_object() || !control.contains("valueAtOpen"))
    return std::nullopt;
  const nlohmann::json &value = control.at("valueAtOpen");
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

std::string numberText(double value) {
  char text[32];
  // Seventeen significant digits tell any two different doubles apart, and the longest such text
  // fits the buffer.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

CaseResult repeatCase(const CaseSettings &settings, const CaseSpec &spec) {
  const Kind kind = kindOf(spec.server);
  Setup setup;
  setup.host.backgroundLayer = true;
  // One host for all the runs, because the case looks at what the module carries from run to run:
  // its dialog settings and its memory.
  ModuleHost host(settings.module, setup.host, "validate");
  const ServerInfo &server = serverOf(host, spec.server);
  const Scene base = makeScene(setup);
  // At least ten runs, so that `settled` is at least 1 and the memory sample in the loop is taken.
  // With 1000 runs, it is taken after run 100 and the last 900 are measured.
  const unsigned count = std::max(settings.repetitions, 10u);
  // After a tenth of the runs the host and the module have what they keep;
  // from there on memory stays flat.
  const unsigned settled = count / 10;
  std::optional<std::uint64_t> settledBytes;

  // What the dialogs must open with: the last confirmed settings.
  double alignChoice = 0, alignX = 0, morphRatio = 100;
  for (unsigned i = 0; i < count; ++i) {
    const bool confirm = i % 2 == 0;
    std::string dialog;
    Expect expect = expectSuccess(kind);
    // The next values start as copies of the current ones, so a cancelled run leaves the
    // expectation for the following dialog unchanged.
    double nextChoice = alignChoice, nextX = alignX, nextRatio = morphRatio;
    if (kind == Kind::kAlign) {
      if (confirm) {
        // i / 2 counts the confirmed runs, so the choice goes 0, 1, up to 5 and starts again at i
        // = 12. Successive confirmed values differ, so a dialog that opens with an outdated choice
        // is noticed.
        nextChoice = (i / 2) % 6;
        nextX = 1;
        // The click is sent only while X is still 0. Run i = 0 plays "set=10:0,click=4,ok" and run
        // i = 2 plays "set=10:1,ok"; from then on X is expected to stay at 1.
        dialog = "set=10:" + std::to_string((i / 2) % 6) +
                 (alignX == 0 ? ",click=4" : "") + ",ok";
      } else {
        // Choice 6 is not among the confirmed ones, so if a cancelled dialog left its settings
        // behind, the next opening would show it.
        dialog = "set=10:6,click=4,cancel";
        expect = expectAbort();
      }
    } else if (kind == Kind::kMorph) {
      if (confirm) {
        // The ratio runs from 1 to 97 and then starts again, so it meets neither the initial 100
        // nor the 5000 of the cancelled runs.
        nextRatio = static_cast<double>(1 + (i / 2) % 97);
        dialog = "set=Ratio:" + std::to_string(1 + (i / 2) % 97) + ",ok";
      } else {
        dialog = "set=Ratio:5000,cancel";
        expect = expectAbort();
      }
    } else if (kind == Kind::kConform) {
      expect.done = DoneRecord{0, 0};
    }
    // A fresh copy for each run: moves do not pile up, and `base` remains the correct state to
    // judge against.
    Scene scene = base;
    ActivationRecord record =
        host.activate(server, makeActivation(spec.server, dialog), scene);
    std::vector<std::string> faults = judge(record, base, expect);
    if (kind == Kind::kAlign) {
      // Controls 10 and 4 are the same ones the scripts above set and click; the numbers must
      // change together.
      const std::optional<double> choice = valueAtOpen(record, 10);
      const std::optional<double> x = valueAtOpen(record, 4);
      // An empty optional compares unequal to a number, so a dialog that recorded no value is a
      // fault too.
      if (choice != alignChoice || x != alignX)
        faults.push_back(
            "the dialog opened with choice " +
            (choice ? numberText(*choice) : "none") + " and X " +
            (x ? numberText(*x) : "none") + ", but the last confirmed were " +
            numberText(alignChoice) + " and " + numberText(alignX));
    } else if (kind == Kind::kMorph) {
      const std::optional<double> ratio = valueAtOpen(record, 0);
      if (ratio != morphRatio)
        faults.push_back("the dialog opened with ratio " +
                         (ratio ? numberText(*ratio) : "none") +
                         ", but the last confirmed was " +
                         numberText(morphRatio));
    }
    if (!faults.empty()) {
      faults.front() =
          "run " + std::to_string(i + 1) + " of " + std::to_string(count) +
          " (" + (confirm ? "confirm" : "cancel") + "): " + faults.front();
      // Stops at the first bad run, since later ones would start from settings that are no longer
      // known.
      return verdict(faults);
    }
    // Updated only after the comparison: this run's dialog had to open with the previous settings,
    // and the next one must open with these.
    alignChoice = nextChoice;
    alignX = nextX;
    morphRatio = nextRatio;
    if (i + 1 == settled) settledBytes = os::residentBytes();
  }
  std::string memory = "memory not measured on this system";
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer keeps freed blocks in quarantine: resident memory grows
  // by design. Its leak check at the process's end stands in.
  memory = "memory left to the sanitizer's leak check";
  settledBytes.reset();
#endif
  // Taken while the host is still alive, as the first sample was, so unloading the module does not
  // hide growth.
  const std::optional<std::uint64_t> endBytes = os::residentBytes();
  if (settledBytes && endBytes) {
    constexpr std::uint64_t kAllowance = std::uint64_t{2} << 20;
    // The values are unsigned, so a plain subtraction would wrap to a huge number if memory had
    // shrunk. The allowance of 2 << 20 bytes is 2 MiB.
    const std::uint64_t grown =
        *endBytes > *settledBytes ? *endBytes - *settledBytes : 0;
    if (grown > kAllowance)
      return verdict({"resident memory grew by " + std::to_string(grown >> 10) +
                      " KiB over the last " + std::to_string(count - settled) +
                      " runs: not flat"});
    memory = "memory flat (grew " + std::to_string(grown >> 10) + " KiB)";
  }
  return verdict({}, std::to_string(count) + " runs; " + memory);
}

CaseResult idsCase(const CaseSettings &settings, const CaseSpec &spec) {
  const Kind kind = kindOf(spec.server);
  Setup setup;
  setup.host.backgroundLayer = true;
  // Below the build where the morph pairs by scan order, so that the
  // identifiers' low halves decide the pairing.
  setup.host.build = 2000;
  const std::string &style = spec.variant;
  const std::size_t fgCount = setup.foreground.points.size();
  const std::size_t bgCount = setup.background->points.size();
  for (std::size_t i = 0; i < fgCount; ++i) {
    // 0 marks a style that sets no identifiers; the list then stays empty and the host chooses.
    // Otherwise all points of the layer get one.
    std::uint64_t id = 0;
    // The low half is 0x100 throughout this layer and 0x200 throughout the background, so only the
    // high half tells two points of one layer apart. Point 0, for example, gets 0x100000100.
    if (style == "low-halves-equal") id = ((i + 1) << 32) | 0x100u;
    if (style == "near-null") id = i + 1;
    if (style == "high-bits") id = 0xFFFFFFFFFFFFFF00ull + i;
    if (style == "descending") id = 0x7000000000000000ull - i * 8;
    if (id) setup.foreground.ids.push_back(id);
  }
  for (std::size_t i = 0; i < bgCount; ++i) {
    std::uint64_t id = 0;
    if (style == "low-halves-equal") id = ((i + 1) << 32) | 0x200u;
    // Continues after the foreground's numbers: with eight points in each layer, the foreground
    // has 1 to 8 and the background 9 to 16, so no identifier occurs twice in the scene.
    if (style == "near-null") id = fgCount + i + 1;
    if (style == "high-bits") id = 0x8000000000000000ull + i;
    // Each identifier is 8 below the one before, so scan order and numeric order are opposite. The
    // different starting values keep the two layers apart.
    if (style == "descending") id = 0x6000000000000000ull - i * 8;
    if (id) setup.background->ids.push_back(id);
  }
  std::vector<Activation> activations = {
      makeActivation(spec.server, successDialog(kind))};
  // A second activation in the same host: the first one's session is
  // stale by then, and a module that kept it would be told so.
  if (style == "stale-session") activations.push_back(activations.front());
  // The first run changes the scene (moves, a cleared selection): the
  // second is held to the contract only.
  return verdict(play(settings, setup, activations, [&](std::size_t i) {
    if (i == 0) return expectSuccess(kind);
    Expect e;
    e.result = 0;
    return e;
  }));
}

CaseResult allocationCase(const CaseSettings &settings, const CaseSpec &spec) {
  const Kind kind = kindOf(spec.server);
  Setup setup;
  setup.host.backgroundLayer = true;
  std::optional<std::string> argument;
  // A radius that reaches every background point's own foreground point:
  // the conform goes on to its candidate list.
  if (kind == Kind::kConform) argument = "0.5";
  const Activation activation =
      makeActivation(spec.server, successDialog(kind), argument);
  // Loads a new host for each run, so the count of allocation calls starts over and nothing an
  // earlier run left in the module can spare a call. It returns the number of calls and replaces
  // the contents of `faults` instead of adding to them.
  auto runWith = [&](std::optional<std::uint64_t> failing,
                     std::vector<std::string> &faults) {
    Setup failingSetup = setup;
    failingSetup.host.failAllocation = failing;
    ModuleHost host(settings.module, failingSetup.host, "validate");
    Scene scene = makeScene(failingSetup);
    const Scene before = scene;
    ActivationRecord record =
        host.activate(serverOf(host, spec.server), activation, scene);
    Expect expect;
    expect.result = 0;
    if (!failing) expect = expectSuccess(kind);
    faults = judge(record, before, expect);
    // The stricter demands apply only when the chosen call was actually reached and refused;
    // otherwise the run is judged by the general rules.
    if (failing && record.allocations.failed && kind != Kind::kUnknown) {
      // Every allocation of the known commands has its row: an "err"
      // message and a discarding done, nothing moved.
      if (!record.done || record.done->error == 0)
        faults.push_back("ended with " + doneText(record.done) +
                         " although its allocation failed");
      if (record.messages.size() != 1 || record.messages[0].text != "err")
        faults.push_back("showed " + messagesText(record.messages) +
                         ", expected the one message \"err\"");
      if (!record.moves.empty())
        faults.push_back("moved points although its allocation failed");
    }
    return record.allocations.calls;
  };
  std::vector<std::string> faults;
  // The run without failures has two uses: it must succeed, and its number of calls sets how many
  // failing runs follow.
  const std::uint64_t calls = runWith(std::nullopt, faults);
  if (!faults.empty()) {
    faults.front() = "with every allocation granted: " + faults.front();
    return verdict(faults);
  }
  // The calls are numbered from 1. A command that makes none skips the loop and passes with a
  // count of 0.
  for (std::uint64_t k = 1; k <= calls; ++k) {
    runWith(k, faults);
    if (!faults.empty()) {
      faults.front() = "allocation call " + std::to_string(k) + " of " +
                       std::to_string(calls) + " failing: " + faults.front();
      return verdict(faults);
    }
  }
  return verdict({}, std::to_string(calls) +
                         " allocation call(s), each failed "
                         "in turn");
}

}  // namespace

// The names are the link between parent and child: the parent hands over a name, and runCase
// builds the same list again to find it. They must be unique, and depend on nothing but the server
// names. A module offering only "Quorline" gets 43 cases, the loading case and 42 of its own.
std::vector<CaseSpec> catalogue(const std::vector<std::string> &servers) {
  std::vector<CaseSpec> specs;
  specs.push_back({kLoadCase, "load", "", ""});
  for (const std::string &server : servers) {
    auto add = [&](const std::string &family, const std::string &variant) {
      // An empty variant adds no trailing dot, so the name is "alloc.Quorline" and not
      // "alloc.Quorline.".
      specs.push_back(
          {family + "." + server + (variant.empty() ? "" : "." + variant),
           family, server, variant});
    };
    const Kind kind = kindOf(server);
    for (const GlobalCase &global : kGlobals)
      add("globals", std::string("without-") + global.slug);
    add("globals", "edit-refused");
    for (const std::string &path : ledgerPaths(kind)) add("ledger", path);
    for (const char *variant : kScanVariants) add("scan", variant);
    add("alloc", "");
    for (const ExtremeValue &extreme : kExtremes) {
      add("coords", std::string(extreme.slug) + "-fg");
      add("coords", std::string(extreme.slug) + "-bg");
    }
    for (int i = 1; i <= kFuzzCases; ++i) add("dialog-fuzz", std::to_string(i));
    add("repeat", "");
    for (const char *style : kIdStyles) add("ids", style);
  }
  return specs;
}

// Takes one exact name, not a pattern. The loading case is handled before the server list is
// built, since it belongs to no server.
CaseResult runCase(const std::string &name, const CaseSettings &settings) {
  if (name == kLoadCase) return loadCase(settings);
  std::vector<std::string> servers;
  {
    // The inner block ends this library before the case runs, so the case opens the module for
    // itself. The names are copied out as strings and outlive it.
    ModuleLibrary library(settings.module);
    for (const ServerInfo &server : library.servers())
      if (server.className == QL_CLASS_COMMAND_SEQUENCE && server.activate)
        servers.push_back(server.name);
  }
  for (const CaseSpec &spec : catalogue(servers)) {
    if (spec.name != name) continue;
    // A new family needs a line here as well as in catalogue(); without it the case would be
    // listed but would reach the exception below.
    if (spec.family == "globals") return globalsCase(settings, spec);
    if (spec.family == "ledger") return ledgerCase(settings, spec);
    if (spec.family == "scan") return scanCase(settings, spec);
    if (spec.family == "coords") return coordinatesCase(settings, spec);
    if (spec.family == "dialog-fuzz") return dialogFuzzCase(settings, spec);
    if (spec.family == "repeat") return repeatCase(settings, spec);
    if (spec.family == "ids") return idsCase(settings, spec);
    if (spec.family == "alloc") return allocationCase(settings, spec);
  }
  throw InputError("no case named \"" + name + "\" for this module");
}

}  // namespace simhost::validate
