/*
 * Turns a scenario, a JSON document, into the Scenario that a run plays, and rejects malformed
 * input with an InputError whose text starts with the JSON path of the bad value. loadScenarioFile
 * reads and parses the file and hands the document to parseScenario, which walks it top down
 * through small readers that take a value together with its path. The order in parseScenario
 * matters: hosts are read first, since they decide whether an empty background layer is needed,
 * then layers, then activations, and last the variants' expectations, which are laid over those of
 * the scenario. Layer numbers and the two SetForm records are carried through the layer readers,
 * so that identifiers can be checked once both sets are complete.
 */
#include "simhost/scenario.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "host/modeler_abi.h"
#include "simhost/json_text.h"
#include "simhost/obj.h"
#include "simhost/os.h"
#include "simhost/selection.h"

namespace simhost {

namespace {

// The globals a scenario may withhold, by their names.
const std::vector<std::string> &knownGlobalNames() {
  // Built on the first call and kept for the rest of the program, so callers may hold the returned
  // reference. readHost both checks names against this list and prints it in its error text.
  static const std::vector<std::string> names = {
      LWMESSAGEFUNCS_GLOBAL, LWPRODUCTINFO_GLOBAL, LWSTATEQUERYFUNCS_GLOBAL,
      LWHOSTDISPLAYINFO_GLOBAL, LWPANELFUNCS_GLOBAL};
  return names;
}

}  // namespace

// Compares the text of the names, not the pointers, so a module may pass its own copy of a name.
// The match is exact, including case, and globalName must not be null.
bool HostSettings::withholds(const char *globalName) const {
  for (const std::string &name : missingGlobals)
    if (name == globalName) return true;
  return false;
}

namespace {

using nlohmann::json;

// Reads a coordinate value: a JSON number or "nan", "inf", "-inf". False
// for anything else.
bool readCoordinate(const json &value, double &out);

// `over` laid over `base`: objects merge key by key (recursively); any
// other value of `over`, null and lists included, replaces what `base`
// holds there.
json overlaid(const json &base, const json &over);

// The spellings accepted in the host's refuseControls. Matching is exact, and the same list is
// printed when a name is unknown.
const std::vector<std::string> kControlTypes = {
    "BoolControl",   "FloatControl",  "BoolButtonControl",
    "ButtonControl", "ChoiceControl", "PercentControl"};

// The keys an activation's expect may hold. A key outside this list is refused when the scenario
// is read, so a misspelt expectation stops the load instead of being silently ignored.
const std::vector<std::string> kActivationReportKeys = {
    "command", "argument",   "result",  "editBegin", "done",       "messages",
    "moves",   "violations", "dialogs", "clipboard", "allocations"};

// Ends the reading with an InputError such as "host.build: expected an integer ...". Being
// noreturn, it lets the readers use a value right after a check, and lets branches that call it
// end without returning anything.
[[noreturn]] void fail(const std::string &path, const std::string &what) {
  throw InputError(path + ": " + what);
}

// Extends a path by an object key: "host" and "build" give "host.build". At the top level the path
// is empty and the key stands alone, without a leading dot.
std::string member(const std::string &path, const std::string &key) {
  return path.empty() ? key : path + "." + key;
}

// Extends a path by a list index counted from 0: "variants" and 2 give "variants[2]".
std::string element(const std::string &path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

std::string listOf(const std::vector<std::string> &names) {
  std::string text;
  for (const std::string &name : names) {
    if (!text.empty()) text += ", ";
    text += "\"" + name + "\"";
  }
  return text;
}

// Refuses the first key that is not in `allowed`. The value must already be known to be an object,
// because the loop asks its iterator for keys; the callers check that first.
void checkKeys(const json &object, const std::string &path,
               const std::vector<std::string> &allowed) {
  for (auto it = object.begin(); it != object.end(); ++it)
    if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end())
      fail(member(path, it.key()), "unknown key");
}

// Returns the very reference it was given, so the result lives only as long as the caller's
// document.
const json &requireObject(const json &value, const std::string &path) {
  if (!value.is_object()) fail(path, "expected an object");
  return value;
}

std::string readText(const json &value, const std::string &path) {
  if (!value.is_string()) fail(path, "expected a text");
  return value.get<std::string>();
}

bool readBool(const json &value, const std::string &path) {
  if (!value.is_boolean()) fail(path, "expected true or false");
  return value.get<bool>();
}

// Reads an integer within low and high, both included. Unsigned values are compared with high
// alone, before narrowing, so a number beyond the range of long long is refused rather than
// wrapped to a negative one. This relies on low being 0 or less and high not being negative, as in
// the calls here. A number written with a fraction, such as 3.0, is not an integer and fails.
long long readInteger(const json &value, const std::string &path, long long low,
                      long long high) {
  std::string range = "expected an integer from " + std::to_string(low) +
                      " to " + std::to_string(high);
  if (value.is_number_unsigned()) {
    auto v = value.get<unsigned long long>();
    if (v > static_cast<unsigned long long>(high)) fail(path, range);
    return static_cast<long long>(v);
  }
  if (!value.is_number_integer()) fail(path, range);
  long long v = value.get<long long>();
  if (v < low || v > high) fail(path, range);
  return v;
}

// Checks each entry by itself, so an error names the one at fault, for example
// "host.missingGlobals[1]". An empty list is accepted and gives an empty result.
std::vector<std::string> readTextList(const json &value,
                                      const std::string &path) {
  if (!value.is_array()) fail(path, "expected a list of texts");
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < value.size(); ++i)
    texts.push_back(readText(value[i], element(path, i)));
  return texts;
}

// Reads the point counts the host reports for one set. A key that is absent leaves its field as
// PointCountOverride starts it, and the whole int range is accepted, negative counts included.
PointCountOverride readCounts(const json &value, const std::string &path) {
  requireObject(value, path);
  checkKeys(value, path, {"all", "selected"});
  PointCountOverride counts;
  const long long low = std::numeric_limits<int>::min();
  const long long high = std::numeric_limits<int>::max();
  if (value.contains("all"))
    counts.all = static_cast<int>(
        readInteger(value["all"], member(path, "all"), low, high));
  if (value.contains("selected"))
    counts.selected = static_cast<int>(
        readInteger(value["selected"], member(path, "selected"), low, high));
  return counts;
}

// Builds the settings from defaults, replacing just those whose keys are present. `path` is the
// prefix for errors: "host" for the scenario's own host, or "variants[0].host" for a variant,
// whose value arrives already merged with the scenario's host.
HostSettings readHost(const json &value, bool hasBackground,
                      const std::string &path) {
  requireObject(value, path);
  checkKeys(
      value, path,
      {"build", "missingGlobals", "backgroundLayer", "refuseEdit",
       "pointCounts", "allocationLimit", "refuseControls", "desktop",
       "failGlobalAlloc", "failOpenClipboard", "failSetClipboardData",
       "failAllocation", "failPanelCreate", "nullPointInfo", "failGlobalLock"});
  HostSettings host;
  // The default follows the scene: a background layer is shown if the document has a background.
  // An explicit backgroundLayer key further down overrides this, so it must be set before the keys
  // are read.
  host.backgroundLayer = hasBackground;
  if (value.contains("build"))
    host.build = static_cast<unsigned>(
        readInteger(value["build"], member(path, "build"), 0, kMaxBuild));
  if (value.contains("missingGlobals")) {
    host.missingGlobals =
        readTextList(value["missingGlobals"], member(path, "missingGlobals"));
    const auto &known = knownGlobalNames();
    for (std::size_t i = 0; i < host.missingGlobals.size(); ++i)
      if (std::find(known.begin(), known.end(), host.missingGlobals[i]) ==
          known.end())
        fail(element(member(path, "missingGlobals"), i),
             "unknown global \"" + host.missingGlobals[i] +
                 "\"; the host's globals are " + listOf(known));
  }
  if (value.contains("backgroundLayer"))
    host.backgroundLayer =
        readBool(value["backgroundLayer"], member(path, "backgroundLayer"));
  if (value.contains("refuseEdit"))
    host.refuseEdit = readBool(value["refuseEdit"], member(path, "refuseEdit"));
  if (value.contains("pointCounts")) {
    const json &counts = value["pointCounts"];
    requireObject(counts, member(path, "pointCounts"));
    checkKeys(counts, member(path, "pointCounts"),
              {"foreground", "background"});
    if (counts.contains("foreground"))
      host.foregroundCounts = readCounts(
          counts["foreground"], member(path, "pointCounts.foreground"));
    if (counts.contains("background"))
      host.backgroundCounts = readCounts(
          counts["background"], member(path, "pointCounts.background"));
  }
  if (value.contains("allocationLimit")) {
    // Not read through readInteger, whose result is a long long: the limit may use the full
    // unsigned 64-bit range. A non-negative number can be held as signed or unsigned by the JSON
    // library, so both forms are accepted. A limit of 0 is valid.
    const json &limit = value["allocationLimit"];
    if (!limit.is_number_unsigned() &&
        !(limit.is_number_integer() && limit.get<long long>() >= 0))
      fail(member(path, "allocationLimit"),
           "expected a number of bytes (an integer "
           "of 0 or more)");
    host.allocationLimit = limit.get<std::uint64_t>();
  }
  if (value.contains("refuseControls")) {
    host.refuseControls =
        readTextList(value["refuseControls"], member(path, "refuseControls"));
    for (std::size_t i = 0; i < host.refuseControls.size(); ++i)
      if (std::find(kControlTypes.begin(), kControlTypes.end(),
                    host.refuseControls[i]) == kControlTypes.end())
        fail(element(member(path, "refuseControls"), i),
             "unknown control type \"" + host.refuseControls[i] +
                 "\"; the types are " + listOf(kControlTypes));
  }
  if (value.contains("desktop")) {
    const json &desktop = value["desktop"];
    if (!desktop.is_array() || desktop.size() != 2)
      fail(member(path, "desktop"), "expected [width, height]");
    const long long low = std::numeric_limits<int>::min();
    const long long high = std::numeric_limits<int>::max();
    host.desktopWidth = static_cast<int>(
        readInteger(desktop[0], member(path, "desktop[0]"), low, high));
    host.desktopHeight = static_cast<int>(
        readInteger(desktop[1], member(path, "desktop[1]"), low, high));
  }
  if (value.contains("failGlobalAlloc"))
    host.failGlobalAlloc =
        readBool(value["failGlobalAlloc"], member(path, "failGlobalAlloc"));
  if (value.contains("failOpenClipboard"))
    host.failOpenClipboard =
        readBool(value["failOpenClipboard"], member(path, "failOpenClipboard"));
  if (value.contains("failSetClipboardData"))
    host.failSetClipboardData = readBool(value["failSetClipboardData"],
                                         member(path, "failSetClipboardData"));
  if (value.contains("failAllocation")) {
    const json &call = value["failAllocation"];
    // Calls are counted from 1, so 0 must be refused. An unsigned 0 passes this first test, which
    // is why the next condition compares the value with 0 as well.
    const bool counted =
        call.is_number_unsigned() ||
        (call.is_number_integer() && call.get<long long>() >= 1);
    if (!counted || call.get<std::uint64_t>() == 0)
      fail(member(path, "failAllocation"),
           "expected the number of the allocation call to fail (an integer "
           "of 1 or more: 1 is the module's first in each activation)");
    host.failAllocation = call.get<std::uint64_t>();
  }
  if (value.contains("failPanelCreate"))
    host.failPanelCreate =
        readBool(value["failPanelCreate"], member(path, "failPanelCreate"));
  if (value.contains("nullPointInfo"))
    host.nullPointInfo =
        readBool(value["nullPointInfo"], member(path, "nullPointInfo"));
  if (value.contains("failGlobalLock"))
    host.failGlobalLock =
        readBool(value["failGlobalLock"], member(path, "failGlobalLock"));
  return host;
}

// Accepts a JSON integer or a text, where "0x10" gives 16 and "10" gives 10. Texts allow the full
// 64 bits to be written in hex, which JSON numbers cannot do. An identifier of 0 is refused in
// either form, since it stands for a null point.
std::uint64_t readId(const json &value, const std::string &path) {
  const char *expected =
      "expected a point identifier: a hex text like \"0x1234abcd00000010\" "
      "or a positive integer";
  std::uint64_t id = 0;
  if (value.is_number_unsigned()) {
    id = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    if (value.get<long long>() < 0) fail(path, expected);
    id = static_cast<std::uint64_t>(value.get<long long>());
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    const char *begin = text.data();
    const char *end = begin + text.size();
    int base = 10;
    // The prefix counts only when something follows it. A bare "0x" stays in base 10, where
    // parsing stops at the x and the check below refuses it.
    if (text.size() > 2 && text[0] == '0' &&
        (text[1] == 'x' || text[1] == 'X')) {
      begin += 2;
      base = 16;
    }
    // from_chars takes no sign for an unsigned type, skips no spaces and reports overflow through
    // ec. Requiring ptr to reach the end also refuses trailing characters, so "12ab" fails instead
    // of being read as 12.
    auto parsed = std::from_chars(begin, end, id, base);
    if (begin == end || parsed.ec != std::errc() || parsed.ptr != end)
      fail(path, expected);
  } else {
    fail(path, expected);
  }
  if (id == 0) fail(path, "a point identifier must not be null");
  return id;
}

// Returns one flag per position, 1 for selected. A text goes to parseSelection, which also gets
// the positions and the base directory; a list holds indices into this layer, not into the whole
// set. With four points, [0, 2] gives 1, 0, 1, 0. A repeated index sets the same flag again, and
// an empty list selects nothing.
std::vector<unsigned char> readSelection(const json &value,
                                         const std::string &path,
                                         const std::vector<Position> &positions,
                                         const std::filesystem::path &baseDir) {
  const std::size_t count = positions.size();
  if (value.is_string()) {
    try {
      return parseSelection(value.get<std::string>(), positions, baseDir);
    } catch (const InputError &error) {
      // Throws again with the path in front, so the message says which layer's selection was
      // wrong.
      fail(path, error.what());
    }
  }
  if (!value.is_array())
    fail(path,
         "expected \"all\", \"none\", a list of indices or a text like "
         "\"0-9,12\"");
  std::vector<unsigned char> flags(count, 0);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const json &index = value[i];
    if (!index.is_number_integer() || index.get<long long>() < 0)
      fail(element(path, i),
           "expected a point index (an integer of 0 or "
           "more)");
    // The index is known to be non-negative here. It must be below the count, so a layer of 10
    // points takes 0 to 9 and an empty layer takes none.
    auto at = index.get<unsigned long long>();
    if (at >= count)
      fail(element(path, i), "index " + std::to_string(at) +
                                 " is out of range: the layer has " +
                                 std::to_string(count) + " points");
    flags[static_cast<std::size_t>(at)] = 1;
  }
  return flags;
}

// How a set's layers were written, to name a point in an identifier error.
struct SetForm {
  std::string key;        // "foreground" or "background"
  bool listForm = false;  // a list of layers rather than one layer
  // One entry per layer of the set, in the same order, so describePoint can look it up by the
  // layer's position. Layers added only to fill an empty set need an entry too.
  std::vector<bool> explicitIds;
  // Where each layer written in the scenario came from. The empty layers that parseScenario adds
  // have no entry here.
  std::vector<LayerSource> sources;
};

// Reads one layer and appends it to the set. Positions come first because the selection and the
// identifiers are both checked against their number. The form is updated only after addLayer has
// accepted the layer, which keeps its lists in step with the set's layers.
void readLayer(const json &value, const std::string &path,
               const std::filesystem::path &baseDir, PointSet &set, int number,
               SetForm &form) {
  requireObject(value, path);
  checkKeys(value, path, {"points", "obj", "selected", "ids"});
  const bool hasPoints = value.contains("points");
  const bool hasObj = value.contains("obj");
  // Equal flags mean both keys or neither, and the text then depends on which of the two it was.
  if (hasPoints == hasObj)
    fail(path, hasPoints ? "give either points or obj, not both"
                         : "a layer needs points or obj");
  std::vector<Position> positions;
  LayerSource source{path, {}};
  if (hasPoints) {
    const json &points = value["points"];
    const std::string pointsPath = member(path, "points");
    if (!points.is_array()) fail(pointsPath, "expected a list of [x, y, z]");
    positions.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      const json &point = points[i];
      const std::string pointPath = element(pointsPath, i);
      if (!point.is_array() || point.size() != 3)
        fail(pointPath, "expected [x, y, z]");
      Position position;
      for (std::size_t axis = 0; axis < 3; ++axis)
        if (!readCoordinate(point[axis], position[axis]))
          fail(element(pointPath, axis),
               "expected a number or \"nan\", \"inf\", \"-inf\"");
      positions.push_back(position);
    }
  } else {
    const std::string objPath = member(path, "obj");
    std::filesystem::path file = readText(value["obj"], objPath);
    // A relative path is taken from baseDir, the directory of the scenario file when it was loaded
    // from one, and not from the process's working directory.
    if (file.is_relative()) file = baseDir / file;
    source.obj = file;
    try {
      positions = ObjFile::read(file).positions();
    } catch (const InputError &error) {
      fail(objPath, error.what());
    }
  }
  // Taken now because positions is moved into the set further down, while the count is still
  // needed for the default selection and the identifier check.
  const std::size_t count = positions.size();
  std::vector<unsigned char> selected =
      value.contains("selected")
          ? readSelection(value["selected"], member(path, "selected"),
                          positions, baseDir)
          : std::vector<unsigned char>(count, 1);
  // Stays empty when the scenario gives no identifiers, which leaves the choice to the host. When
  // given, there must be exactly one per point, so a layer of 3 points needs a list of 3.
  std::vector<std::uint64_t> ids;
  if (value.contains("ids")) {
    const json &list = value["ids"];
    const std::string idsPath = member(path, "ids");
    if (!list.is_array()) fail(idsPath, "expected a list of identifiers");
    if (list.size() != count)
      fail(idsPath, "expected " + std::to_string(count) +
                        " identifiers (one per point), found " +
                        std::to_string(list.size()));
    ids.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
      ids.push_back(readId(list[i], element(idsPath, i)));
  }
  try {
    set.addLayer(std::move(positions), std::move(selected), ids, number);
  } catch (const InputError &error) {
    fail(path, error.what());
  }
  // An empty list means no identifiers were written, or that the layer has no points to name. The
  // list was passed to addLayer without a move, so it can still be asked here.
  form.explicitIds.push_back(!ids.empty());
  form.sources.push_back(std::move(source));
}

// Takes a single layer object or a list of them. nextLayerNumber is the caller's counter and keeps
// rising from one set to the next: a foreground of two layers takes 1 and 2, and the background
// then starts at 3. An empty list adds no layer.
void readSet(const json &value, const std::string &key,
             const std::filesystem::path &baseDir, PointSet &set,
             int &nextLayerNumber, SetForm &form) {
  form.key = key;
  if (value.is_array()) {
    form.listForm = true;
    for (std::size_t i = 0; i < value.size(); ++i)
      readLayer(value[i], element(key, i), baseDir, set, nextLayerNumber++,
                form);
  } else if (value.is_object()) {
    readLayer(value, key, baseDir, set, nextLayerNumber++, form);
  } else {
    fail(key, "expected a layer (an object) or a list of layers");
  }
}

// Names a point the way the scenario wrote it, given its index in the whole set. With layers
// starting at 0 and 4, index 5 is point 1 of the second layer, giving "foreground[1].ids[1]" if
// that layer listed identifiers.
std::string describePoint(const SetForm &form, const PointSet &set,
                          std::size_t index) {
  std::size_t layer = 0;
  // Moves on while the next layer starts at or before the index. Empty layers share their start
  // with the layer after them, so the loop passes over them and stops at the one that holds the
  // point.
  while (layer + 1 < set.layers.size() && set.layers[layer + 1].first <= index)
    ++layer;
  const std::size_t within = index - set.layers[layer].first;
  std::string path = form.listForm ? element(form.key, layer) : form.key;
  if (layer < form.explicitIds.size() && form.explicitIds[layer])
    return element(member(path, "ids"), within);
  return path + " point " + std::to_string(within) +
         " (identifier chosen by the host)";
}

void addEmptyLayer(PointSet &set, int number) {
  set.addLayer({}, {}, {}, number);
}

// Takes the path of the activation and adds "expect" itself, unlike readRunExpect, whose path
// already ends there. Only the keys are checked; the values are kept as written.
json readActivationExpect(const json &expect, const std::string &path) {
  requireObject(expect, member(path, "expect"));
  checkKeys(expect, member(path, "expect"), kActivationReportKeys);
  return expect;
}

// Reads either a reload or a command. A reload entry may hold no other key and returns early, with
// the command left unset. An argument of null is treated like one that is absent.
Activation readActivation(const json &value, const std::string &path) {
  requireObject(value, path);
  Activation activation;
  if (value.contains("reload")) {
    checkKeys(value, path, {"reload"});
    if (!readBool(value["reload"], member(path, "reload")))
      fail(member(path, "reload"), "only true is meaningful");
    activation.reload = true;
    return activation;
  }
  checkKeys(value, path, {"command", "argument", "dialog", "expect"});
  if (!value.contains("command"))
    fail(member(path, "command"), "missing: name the server to run");
  activation.command = readText(value["command"], member(path, "command"));
  if (activation.command.empty())
    fail(member(path, "command"), "must not be empty");
  if (value.contains("argument") && !value["argument"].is_null())
    activation.argument = readText(value["argument"], member(path, "argument"));
  if (value.contains("dialog")) {
    const json &dialog = value["dialog"];
    const std::string dialogPath = member(path, "dialog");
    if (dialog.is_array()) {
      // Called only for its checks: it refuses an entry that is not a text, so the loop below can
      // take each one as a string.
      readTextList(dialog, dialogPath);
      for (std::size_t i = 0; i < dialog.size(); ++i) {
        // Joins the actions with commas, so the list ["key=7", "ok"] gives the same text as the
        // string "key=7,ok".
        if (i) activation.dialogText += ",";
        activation.dialogText += dialog[i].get<std::string>();
      }
    } else if (dialog.is_string()) {
      activation.dialogText = dialog.get<std::string>();
    } else {
      fail(dialogPath,
           "expected a script text like \"key=7,ok\" or a list "
           "of actions");
    }
    try {
      // Parsed from the original JSON value, not from the joined text. The catch takes any
      // std::exception, so whatever the parser reports that way gains the path of the dialog.
      activation.dialog = parseDialogScript(dialog);
    } catch (const std::exception &error) {
      fail(dialogPath, error.what());
    }
  }
  if (value.contains("expect"))
    activation.expect = readActivationExpect(value["expect"], path);
  return activation;
}

// The top-level `expect` of a scenario or a variant.
json readRunExpect(const json &expect, const std::string &path) {
  requireObject(expect, path);
  checkKeys(expect, path, {"exitCode", "foreground", "background", "selected"});
  // Checked for its range only and the result dropped, since the expectation is kept as JSON. The
  // limits 0 and 3 are the lowest and highest exit codes of a run.
  if (expect.contains("exitCode"))
    readInteger(expect["exitCode"], member(path, "exitCode"), 0, 3);
  if (expect.contains("selected")) {
    requireObject(expect["selected"], member(path, "selected"));
    checkKeys(expect["selected"], member(path, "selected"),
              {"foreground", "background"});
  }
  return expect;
}

// The variants' names and hosts; their expectations come later
// (readVariantExpectations), once the activations are read.
std::vector<Variant> readVariantHosts(const json &doc, bool hasBackground) {
  std::vector<Variant> variants;
  if (!doc.contains("variants")) return variants;
  const json &list = doc["variants"];
  if (!list.is_array() || list.empty())
    fail("variants",
         "expected a list of variants, each {\"name\", \"host\", "
         "\"expect\", \"activations\"}");
  // The scenario's host as raw JSON rather than as HostSettings, so that merging sees which keys
  // were written. parseScenario has already read this object once, so its own errors are reported
  // under "host" and not under a variant.
  const json baseHost = doc.contains("host") ? doc["host"] : json::object();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string path = element("variants", i);
    const json &entry = requireObject(list[i], path);
    checkKeys(entry, path, {"name", "host", "expect", "activations"});
    Variant variant;
    // Holds only the variant's own keys, without those inherited from the scenario, and is an
    // empty object when the variant gives no host.
    variant.hostKeys = json::object();
    if (entry.contains("host")) {
      requireObject(entry["host"], member(path, "host"));
      variant.hostKeys = entry["host"];
    }
    // The merge happens before defaults are applied. If the scenario sets refuseEdit to true and
    // desktop to [800, 600], a variant with refuseEdit false keeps that desktop and changes only
    // the refusal.
    variant.host = readHost(overlaid(baseHost, variant.hostKeys), hasBackground,
                            member(path, "host"));
    // Without a name, the JSON text of the variant's own keys serves, for example
    // {"refuseEdit":true}, or {} when there are none. Names must be unique, so two unnamed
    // variants with the same keys are refused.
    variant.name = entry.contains("name")
                       ? readText(entry["name"], member(path, "name"))
                       : variant.hostKeys.dump();
    if (variant.name.empty()) fail(member(path, "name"), "must not be empty");
    for (const Variant &earlier : variants)
      if (earlier.name == variant.name)
        fail(member(path, "name"),
             "\"" + variant.name + "\" names an earlier variant too");
    variants.push_back(std::move(variant));
  }
  return variants;
}

// Gives each variant a full set of expectations, its own laid over the scenario's. The scenario's
// activations and top-level expect must be read before this is called, and `variants` must match
// the document's list entry for entry.
void readVariantExpectations(const json &doc, const Scenario &scenario,
                             std::vector<Variant> &variants) {
  for (std::size_t i = 0; i < variants.size(); ++i) {
    const std::string path = element("variants", i);
    const json &entry = doc["variants"][i];
    Variant &variant = variants[i];
    // Starts with one expectation per activation, so the indices match even if the variant lists
    // fewer. With three activations and a list of one, the second and third keep the scenario's
    // expectations.
    for (const Activation &activation : scenario.activations)
      variant.activationExpect.push_back(activation.expect);
    if (entry.contains("activations")) {
      const std::string listPath = member(path, "activations");
      const json &list = entry["activations"];
      if (!list.is_array())
        fail(listPath,
             "expected a list, one entry per activation ({} for one that "
             "expects nothing new)");
      if (list.size() > scenario.activations.size())
        fail(listPath, "has " + std::to_string(list.size()) +
                           " entries; the scenario has " +
                           std::to_string(scenario.activations.size()) +
                           " activations");
      for (std::size_t j = 0; j < list.size(); ++j) {
        const std::string at = element(listPath, j);
        requireObject(list[j], at);
        checkKeys(list[j], at, {"expect"});
        if (!list[j].contains("expect")) continue;
        if (scenario.activations[j].reload)
          fail(member(at, "expect"), "a reload makes no record to expect of");
        // Checked before merging, so an unknown key is reported at the variant's path. Merging
        // goes by key: a variant that expects only "result" keeps the scenario's other keys, while
        // a list such as "messages" is replaced whole.
        const json over = readActivationExpect(list[j]["expect"], at);
        variant.activationExpect[j] =
            overlaid(scenario.activations[j].expect, over);
      }
    }
    variant.expect = scenario.expect;
    if (entry.contains("expect"))
      variant.expect =
          overlaid(scenario.expect,
                   readRunExpect(entry["expect"], member(path, "expect")));
  }
}

// JSON has no way to write these special values as numbers, so they come as texts, matched exactly
// and in lower case. On false, `out` is left untouched and the caller reports the path.
bool readCoordinate(const json &value, double &out) {
  if (value.is_number()) {
    out = value.get<double>();
    return true;
  }
  if (!value.is_string()) return false;
  const std::string &text = value.get_ref<const std::string &>();
  if (text == "nan") {
    out = std::numeric_limits<double>::quiet_NaN();
  } else if (text == "inf") {
    out = std::numeric_limits<double>::infinity();
  } else if (text == "-inf") {
    out = -std::numeric_limits<double>::infinity();
  } else {
    return false;
  }
  return true;
}

// Recurses only where both sides are objects. {"a": 1, "b": {"c": 2}} overlaid with {"b": {"d":
// 3}} gives {"a": 1, "b": {"c": 2, "d": 3}}. A null in `over` is stored as null and does not
// remove the key. Neither input is changed.
json overlaid(const json &base, const json &over) {
  if (!over.is_object() || !base.is_object()) return over;
  json out = base;
  for (auto it = over.begin(); it != over.end(); ++it)
    out[it.key()] = out.contains(it.key()) ? overlaid(out[it.key()], it.value())
                                           : it.value();
  return out;
}

}  // namespace

// `baseDir` is where relative file names in layers are looked up. Errors name the JSON path but no
// file, which loadScenarioFile adds.
Scenario parseScenario(const json &doc, const std::filesystem::path &baseDir) {
  if (!doc.is_object()) throw InputError("scenario: expected an object");
  checkKeys(doc, "",
            {"name", "description", "host", "foreground", "background",
             "activations", "expect", "variants", "windowsDiffers"});
  Scenario scenario;
  if (doc.contains("name")) scenario.name = readText(doc["name"], "name");
  if (doc.contains("description"))
    scenario.description = readText(doc["description"], "description");
  const bool hasBackground = doc.contains("background");
  scenario.host = doc.contains("host")
                      ? readHost(doc["host"], hasBackground, "host")
                      : HostSettings{};
  // Without a host object readHost is not called, so its default for the background layer has to
  // be applied here.
  if (!doc.contains("host")) scenario.host.backgroundLayer = hasBackground;
  std::vector<Variant> variants = readVariantHosts(doc, hasBackground);
  // A host that shows a background layer shows one even when the scene
  // gives it no points.
  bool anyBackgroundLayer = scenario.host.backgroundLayer;
  // The variants share the one scene built below, so an empty background layer is needed as soon
  // as any of their hosts shows one, even if the scenario's own host does not.
  for (const Variant &variant : variants)
    anyBackgroundLayer = anyBackgroundLayer || variant.host.backgroundLayer;

  // Shared by both sets and by the empty layers, so no two layers of the scene get the same
  // number.
  int layerNumber = 1;
  SetForm foregroundForm, backgroundForm;
  Scene &scene = scenario.scene;
  if (doc.contains("foreground"))
    readSet(doc["foreground"], "foreground", baseDir, scene.foreground,
            layerNumber, foregroundForm);
  // The object always has a foreground layer, if an empty one.
  if (scene.foreground.layers.empty()) {
    addEmptyLayer(scene.foreground, layerNumber++);
    // Keeps explicitIds as long as the set's list of layers.
    foregroundForm.explicitIds.push_back(false);
  }
  if (hasBackground)
    readSet(doc["background"], "background", baseDir, scene.background,
            layerNumber, backgroundForm);
  // Copied from the forms, which list only layers the scenario wrote, so a set that was filled
  // with an empty layer has no sources.
  scenario.foregroundSources = foregroundForm.sources;
  scenario.backgroundSources = backgroundForm.sources;
  if (anyBackgroundLayer && scene.background.layers.empty()) {
    addEmptyLayer(scene.background, layerNumber++);
    backgroundForm.explicitIds.push_back(false);
  }
  // Runs after the last layer has been added, because identifiers are compared across complete
  // sets and describePoint needs the final layer starts. The callback turns a set and an index
  // into the text used in an error.
  scene.indexIdentifiers([&](SetKind kind, std::size_t index) {
    return kind == SetKind::kForeground
               ? describePoint(foregroundForm, scene.foreground, index)
               : describePoint(backgroundForm, scene.background, index);
  });

  if (!doc.contains("activations"))
    fail("activations", "missing: list the commands to run");
  const json &activations = doc["activations"];
  if (!activations.is_array()) fail("activations", "expected a list");
  for (std::size_t i = 0; i < activations.size(); ++i)
    scenario.activations.push_back(
        readActivation(activations[i], element("activations", i)));

  if (doc.contains("expect"))
    scenario.expect = readRunExpect(doc["expect"], "expect");
  // Needs both the activations and the scenario's own expect, so it comes after them, although the
  // variants' hosts were read at the start.
  readVariantExpectations(doc, scenario, variants);
  scenario.variants = std::move(variants);

  if (doc.contains("windowsDiffers")) {
    const json &differs = doc["windowsDiffers"];
    if (!differs.is_array()) fail("windowsDiffers", "expected a list");
    for (std::size_t i = 0; i < differs.size(); ++i) {
      const std::string path = element("windowsDiffers", i);
      requireObject(differs[i], path);
      checkKeys(differs[i], path, {"path", "why"});
      if (!differs[i].contains("path"))
        fail(member(path, "path"), "missing: a JSON pointer into the report");
      if (!differs[i].contains("why"))
        fail(member(path, "why"), "missing: say why the builds differ");
      WindowsDifference difference;
      difference.path = readText(differs[i]["path"], member(path, "path"));
      difference.why = readText(differs[i]["why"], member(path, "why"));
      try {
        // Built only to have the library check the syntax; the text itself is what gets stored.
        // Whether the pointer leads to anything in a report is not checked here.
        json::json_pointer pointer(difference.path);
      } catch (const json::exception &) {
        fail(member(path, "path"), "\"" + difference.path +
                                       "\" is not a JSON pointer (like "
                                       "\"/activations/0/dialogs/0/x\")");
      }
      scenario.windowsDiffers.push_back(std::move(difference));
    }
  }
  return scenario;
}

// Reads the whole file as bytes, parses it and fills in what only the file can supply: its path,
// the base directory and a name if the scenario has none.
Scenario loadScenarioFile(const std::filesystem::path &file) {
  os::requireRegularFile(file);
  std::ifstream stream(file, std::ios::binary);
  if (!stream) throw InputError("cannot read " + file.string());
  std::ostringstream content;
  content << stream.rdbuf();
  if (stream.bad()) throw InputError("cannot read " + file.string());
  // Outside the try block below, since the parser is given the file name itself and the handler
  // would put it in front again.
  json doc = parseJsonText(content.str(), file.string());
  Scenario scenario;
  try {
    std::filesystem::path base = file.parent_path();
    // A bare file name such as "move.json" has an empty parent path, so "." is used to mean the
    // current directory.
    scenario = parseScenario(doc, base.empty() ? "." : base);
  } catch (const InputError &error) {
    throw InputError(file.string() + ": " + error.what());
  }
  scenario.file = file;
  // The stem drops the directory and the last extension: "cases/move.json" is named "move".
  if (scenario.name.empty()) scenario.name = file.stem().string();
  return scenario;
}

}  // namespace simhost
