// The simulated host's panel services, driven by a small dialog written
// here the way the module writes its own: controls wired to event
// functions, a keyboard function and a placing function reaching the dialog
// through the panel services' user_data.
#include "simhost/panels.h"

#include <gtest/gtest.h>

#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "simhost/context.h"
#include "simhost/dialog_script.h"
#include "simhost/labels.h"
#include "simhost/text.h"

namespace {

using nlohmann::json;
using simhost::DialogAction;

// ---- Value helpers, as a module would write them -------------------------

void setInt(LWControl *control, int attribute, int number) {
  // The tag tells the host which member of the value to read. It is checked against what the
  // control holds: a choice given a double through setDouble is recorded as a violation instead of
  // being converted.
  LWValue value{};
  value.intv.type = LWT_INTEGER;
  value.intv.value = number;
  control->set(control, attribute, &value);
}

void setDouble(LWControl *control, int attribute, double number) {
  LWValue value{};
  value.flt.type = LWT_FLOAT;
  value.flt.value = number;
  control->set(control, attribute, &value);
}

void setPointer(LWControl *control, int attribute, void *pointer) {
  LWValue value{};
  value.ptr.type = LWT_POINTER;
  value.ptr.ptr = pointer;
  control->set(control, attribute, &value);
}

int getInt(LWControl *control, int attribute) {
  LWValue value{};
  // The kind expected is stated before the call, because the host compares it with what the
  // control holds and records a mismatch. The value starts zeroed, so a get that writes nothing
  // reads as 0.
  value.type = LWT_INTEGER;
  control->get(control, attribute, &value);
  return value.intv.value;
}

double getDouble(LWControl *control, int attribute) {
  LWValue value{};
  value.type = LWT_FLOAT;
  control->get(control, attribute, &value);
  return value.flt.value;
}

// ---- The fake dialog -----------------------------------------------------
//
// Controls in creation order:
//   0 BoolControl        "Keep"        box, no event
//   1 FloatControl       ""            number, event
//   2 BoolButtonControl  "\x03(j:1)X"  toggle, no event
//   3 ButtonControl      "On/Off"      button, event
//   4 ChoiceControl      "" a/b/c      choice, event: item 2 ghosts 1
//   5 PercentControl     "Ratio"       percent, event
//
// Keys: Enter and d close; Tab gives the percent control the focus; g
// ghosts the button; n opens the panel again (a mistake); every other key,
// Esc among them, is left to the host (0).
struct FakeDialog {
  // Borrowed from the PanelServices that build is given; the dialog does not free it.
  LWPanelFuncs *funcs = nullptr;
  LWPanelID panel = nullptr;
  // An index here is also the number a script uses (click=0, set=4:2) and the index in the
  // report's "controls", so a control added in the middle renumbers all three.
  std::vector<LWControl *> controls;
  std::vector<unsigned> keys;  // every key the keyboard function saw
  // The control that fired, with the data pointer it was handed, so a test can check both the
  // order of the events and that CTL_USERDATA came through.
  std::vector<std::pair<LWControl *, void *>> events;
  // The x that onPlace gives the panel during open; build sets y but no x, so a report holding 800
  // shows that the placing function ran.
  int placeX = 800;
  bool placeTouchesBox = false;
  // Stays -1 until key n tries the nested open, so a refusal (0) can be told from an attempt that
  // was not made.
  int nestedOpenResult = -1;
  // Ends with a null pointer in place of a count. The choice's description points at this array,
  // so it belongs to the dialog and not to build's locals.
  const char *items[4] = {"a", "b", "c", nullptr};

  // Panel callbacks receive the panel's PAN_USERDATA, which build sets to the services record and
  // not to the dialog. The dialog is one step further on, in that record's user_data, so both must
  // be set before a panel callback runs.
  static FakeDialog *self(void *callbackData) {
    return static_cast<FakeDialog *>(
        static_cast<LWPanelFuncs *>(callbackData)->user_data);
  }

  // Control events receive the control's own CTL_USERDATA, which is the dialog itself, so the
  // detour through self() that the panel callbacks need would be wrong here.
  static void QL_CALL onEvent(LWControl *control, void *data) {
    auto *dialog = static_cast<FakeDialog *>(data);
    dialog->events.emplace_back(control, data);
    // The choice drives the number control: item 2 (c) ghosts control 1, and any other item draws
    // it normally again. Scripts use this to get a ghosted control without a key, as in set=4:2
    // followed by set=1:7.
    if (control == dialog->controls[4])
      dialog->controls[1]->draw(
          dialog->controls[1],
          getInt(control, CTL_VALUE) == 2 ? DR_GHOST : DR_RENDER);
  }

  // Returning 1 tells the host that the key was dealt with, and 0 leaves it to the host, which
  // then applies its own meaning for Esc and Enter.
  static int QL_CALL onKey(LWPanelID panel, void *data, unsigned key) {
    FakeDialog *dialog = self(data);
    dialog->keys.push_back(key);
    // The key is in the low 16 bits. 65545 is 65536 + 9, so it acts as Tab here, while the line
    // above has already recorded the full code.
    switch (key & 0xFFFFu) {
      case 13:
      case 'd':
        dialog->funcs->close(panel);
        return 1;
      case 9:
        // Activation is requested by setting an attribute; the report's "focus" then gives 5, this
        // control's index.
        setInt(dialog->controls[5], CTL_ACTIVATE, 0);
        return 1;
      case 'g':
        dialog->controls[3]->draw(dialog->controls[3], DR_GHOST);
        return 1;
      case 'n':
        // The panel is already open when this runs, from inside its own key callback. The result
        // is kept so the test can see that the inner call was refused while the outer open went
        // on.
        dialog->nestedOpenResult = dialog->funcs->open(panel, PANF_MODAL);
        return 1;
      default:
        return 0;
    }
  }

  static void QL_CALL onPlace(LWPanelID panel, void *data) {
    FakeDialog *dialog = self(data);
    // Numeric panel attributes are passed by the address of an int, whereas pointer attributes
    // such as PAN_USERDATA are passed as the pointer itself.
    dialog->funcs->set(panel, PAN_X, &dialog->placeX);
    if (dialog->placeTouchesBox) setInt(dialog->controls[0], CTL_VALUE, 1);
  }

  // The description is taken by value, so each control gets its own copy and build can go on
  // changing its local one. The result is stored even when it is null, which keeps the indices in
  // step with the creation order.
  LWControl *add(const char *type, LWPanControlDesc desc, const char *label) {
    LWControl *control = funcs->addControl(panel, type, &desc, label);
    controls.push_back(control);
    return control;
  }

  // Must run after beginActivation, which forgets the panels of the activation before. It returns
  // void because the ASSERT macros can only be used in functions that return nothing.
  void build(LWPanelFuncs *services, const char *title = "Fake") {
    funcs = services;
    panel = funcs->create(title, nullptr);
    ASSERT_NE(panel, nullptr);
    // Has to be in place before the panel opens: onKey and onPlace find the dialog through it.
    funcs->user_data = this;
    LWPanControlDesc desc{};
    desc.type = LWT_BOOL_CTL;
    add("BoolControl", desc, "Keep");
    desc.type = LWT_FLOAT_CTL;
    add("FloatControl", desc, "");
    // The 84 is the width, which the report later shows for this control although CTL_W is not set
    // on it.
    desc.button = {LWT_BUTTON_CTL, 84, 0};
    add("BoolButtonControl", desc, "\x03(j:1)X");
    desc.button = {LWT_BUTTON_CTL, 46, 0};
    add("ButtonControl", desc, "On/Off");
    // Cleared before another kind of description is filled in, so that nothing from the button's
    // fields is left in the choice's.
    desc = {};
    desc.choice.type = LWT_CHOICE_CTL;
    desc.choice.items = items;
    add("ChoiceControl", desc, "");
    desc = {};
    // The last two numbers are the range, 0 to 100. It does not clamp what is set: a script's -20
    // is kept as it is.
    desc.range = {LWT_RANGE_CTL, 100, 0, 100};
    add("PercentControl", desc, "Ratio");
    for (LWControl *control : controls) ASSERT_NE(control, nullptr);
    // Controls 0 and 2 are left out on purpose: the click test relies on the box and the toggle
    // changing value without an event.
    for (int i : {1, 3, 4, 5}) {
      setPointer(controls[i], CTL_USERDATA, this);
      setPointer(controls[i], CTL_USEREVENT,
                 reinterpret_cast<void *>(&onEvent));
    }
    // Control 1 is given a position and width here and control 0 is not, so the report can be
    // checked for both a set geometry and a null one.
    setInt(controls[1], CTL_X, 3);
    setInt(controls[1], CTL_Y, 38);
    setInt(controls[1], CTL_W, 90);
    // The services record goes in as the callback data, since self() casts it back to
    // LWPanelFuncs. Passing the dialog here would make that cast wrong.
    funcs->set(panel, PAN_USERDATA, funcs);
    funcs->set(panel, PAN_USERKEYS, reinterpret_cast<void *>(&onKey));
    funcs->set(panel, PAN_USERDRAW, reinterpret_cast<void *>(&onPlace));
    // These locals are gone once build returns, yet the width still reads back as 320 later: the
    // host takes the numbers at the call and does not keep the addresses.
    int width = 320, height = 100, y = 415;
    funcs->set(panel, PAN_W, &width);
    funcs->set(panel, PAN_H, &height);
    funcs->set(panel, PAN_Y, &y);
  }

  // Plays the script to the dialog's end and returns 1 for confirmed or 0 for cancelled; 0 is also
  // the answer when the open is refused.
  int open() { return funcs->open(panel, PANF_MODAL); }
  void destroy() { funcs->destroy(panel); }
};

// The services' functions reach the panels of the current run, as they do
// inside an activation.
struct CurrentRun {
  // The body runs after both members have been initialised, so the panel services are put into the
  // context once it is already the active one.
  explicit CurrentRun(simhost::PanelServices &services) {
    context.panels = &services;
  }
  // Declared before active, which is built from it. Members are destroyed in reverse order, so the
  // context stops being active before it goes away.
  simhost::HostContext context;
  simhost::ActiveContext active{context};
};

// Every test starts with new services that are already current and with a dialog not yet built.
// The services are declared ahead of the run that points to them, so they also outlive it.
class Panels : public ::testing::Test {
 protected:
  simhost::PanelServices services;
  CurrentRun current{services};
  FakeDialog dialog;

  // One activation: build, open once, destroy.
  int run(const std::string &script, unsigned build = 2600) {
    // The activation comes first because it drops earlier panels and loads the script that open
    // will play. The panel is destroyed before returning, so a run leaves no "never destroyed"
    // violation, and the report can still be read afterwards.
    services.beginActivation(build, simhost::parseDialogScript(script));
    dialog.build(services.funcs());
    int result = dialog.open();
    dialog.destroy();
    return result;
  }

  // Looks at the first panel of the current activation. The at() calls throw when the panel or the
  // control is missing, which fails the test instead of yielding an empty value.
  json control(size_t index) const {
    return services.dialogsReport().at(0).at("controls").at(index);
  }

  // Refusals are texts of the form "action: reason", in the order the script met them.
  std::vector<std::string> refused() const {
    return services.dialogsReport()
        .at(0)
        .at("refused")
        .get<std::vector<std::string>>();
  }
};

// ---- Script parsing ------------------------------------------------------

TEST(DialogScript, ReadsEveryKindOfAction) {
  struct Row {
    const char *text;
    DialogAction::Kind kind;
    unsigned key;
    int index;  // -1: by label
    const char *label;
    double value;
  };
  // The argument of a key is all that follows the first "=", so "key==" is the key "=" (61). "#"
  // alone is that character (35), but with digits it is a code, up to the largest 32-bit value. A
  // set splits at its last colon: "a:b:1e2" is label "a:b" and value 100. The UTF-8 bytes C3 A9
  // give one key, 0xE9.
  const Row rows[] = {
      {"ok", DialogAction::Kind::kOk, 0, -1, "", 0},
      {"cancel", DialogAction::Kind::kCancel, 0, -1, "", 0},
      {"key=7", DialogAction::Kind::kKey, 55, -1, "", 0},
      {"key=q", DialogAction::Kind::kKey, 113, -1, "", 0},
      {"key=#", DialogAction::Kind::kKey, 35, -1, "", 0},
      {"key==", DialogAction::Kind::kKey, 61, -1, "", 0},
      {"key=Tab", DialogAction::Kind::kKey, 9, -1, "", 0},
      {"key=Enter", DialogAction::Kind::kKey, 13, -1, "", 0},
      {"key=Space", DialogAction::Kind::kKey, 32, -1, "", 0},
      {"key=Esc", DialogAction::Kind::kKey, 27, -1, "", 0},
      {"key=#65545", DialogAction::Kind::kKey, 65545, -1, "", 0},
      {"key=#4294967295", DialogAction::Kind::kKey, 4294967295u, -1, "", 0},
      {"key=\xC3\xA9", DialogAction::Kind::kKey, 0xE9, -1, "", 0},
      {"key=\xF0\x9F\x98\x80", DialogAction::Kind::kKey, 0x1F600, -1, "", 0},
      {"click=5", DialogAction::Kind::kClick, 0, 5, "", 0},
      {"click=On/Off", DialogAction::Kind::kClick, 0, -1, "On/Off", 0},
      {"set=1:2.5", DialogAction::Kind::kSet, 0, 1, "", 2.5},
      {"set=Ratio:-30", DialogAction::Kind::kSet, 0, -1, "Ratio", -30},
      {"set=a:b:1e2", DialogAction::Kind::kSet, 0, -1, "a:b", 100},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.text);
    DialogAction action = simhost::parseDialogAction(row.text);
    EXPECT_EQ(action.text, row.text);
    EXPECT_EQ(action.kind, row.kind);
    EXPECT_EQ(action.key, row.key);
    // A target made of digits is an index and anything else is a label; an action carries the
    // index only in the first case.
    if (row.index < 0) {
      EXPECT_FALSE(action.controlIndex);
      EXPECT_EQ(action.controlLabel, row.label);
    } else {
      // Fatal on purpose, since the next line dereferences the optional and an empty one must not
      // get that far.
      ASSERT_TRUE(action.controlIndex);
      EXPECT_EQ(*action.controlIndex, static_cast<size_t>(row.index));
    }
    EXPECT_EQ(action.value, row.value);
  }
}

TEST(DialogScript, RefusesBadActionsByName) {
  // Words are case-sensitive, so "OK" is refused. A key must be one character, a known name or a
  // code that fits 32 bits, which 99999999999 does not. A value must be a finite number: nan is
  // refused, and so is 1e999, which overflows a double.
  const char *bad[] = {"OK",          "key=",      "key=Tab2",
                       "key=qq",      "key=#x",    "key=#99999999999",
                       "click=",      "set=1",     "set=:5",
                       "set=1:",      "set=1:abc", "set=1:nan",
                       "set=1:1e999", "press=1",   "",
                       "ok ok"};
  // Not one character in UTF-8: an overlong NUL, a surrogate, a five-byte
  // lead and a code past U+10FFFF.
  const char *malformedKeys[] = {"key=\xC0\x80", "key=\xED\xA0\x80",
                                 "key=\xF8\x88\x80\x80",
                                 "key=\xF4\x90\x80\x80"};
  std::vector<const char *> all(std::begin(bad), std::end(bad));
  all.insert(all.end(), std::begin(malformedKeys), std::end(malformedKeys));
  for (const char *text : all) {
    SCOPED_TRACE(text);
    try {
      simhost::parseDialogAction(text);
      // Reached when parsing did not throw. An exception of another type is not caught below, so
      // it fails the test too.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument &error) {
      // The message has to quote the action as written, so that somebody with a long script can
      // find the bad one.
      EXPECT_NE(std::string(error.what()).find("\"" + std::string(text) + "\""),
                std::string::npos)
          << error.what();
    }
  }
}

// The actions' texts, as the report shows them.
std::vector<std::string> texts(const simhost::DialogScript &script) {
  std::vector<std::string> out;
  for (const DialogAction &action : script) out.push_back(action.text);
  return out;
}

TEST(DialogScript, TextAndListForms) {
  using simhost::parseDialogScript;
  using Texts = std::vector<std::string>;
  // Blanks around a comma are dropped: " key=q " is kept as "key=q", and it is this trimmed text
  // that reports show.
  const simhost::DialogScript script =
      parseDialogScript(std::string("key=7, key=q ,ok"));
  EXPECT_EQ(texts(script), (Texts{"key=7", "key=q", "ok"}));
  // Read once, into actions ready to play.
  ASSERT_EQ(script.size(), 3u);
  EXPECT_EQ(script[1].kind, DialogAction::Kind::kKey);
  EXPECT_EQ(script[1].key, 113u);
  EXPECT_EQ(script[2].kind, DialogAction::Kind::kOk);
  EXPECT_EQ(texts(parseDialogScript(json("key=Tab,set=Ratio:25"))),
            (Texts{"key=Tab", "set=Ratio:25"}));
  // A list carries actions that a text cannot: a comma key.
  const simhost::DialogScript comma =
      parseDialogScript(json::array({"key=,", "ok"}));
  EXPECT_EQ(texts(comma), (Texts{"key=,", "ok"}));
  EXPECT_EQ(comma[0].key, 44u);
  // Blank text, a null and an empty list all mean a script without actions, which is not an error.
  EXPECT_TRUE(parseDialogScript(std::string("  ")).empty());
  EXPECT_TRUE(parseDialogScript(json()).empty());
  EXPECT_TRUE(parseDialogScript(json::array()).empty());

  // Once there is a comma, an empty place is an error, in the middle or at the end, although
  // wholly blank text is accepted.
  EXPECT_THROW(parseDialogScript(std::string("ok,,cancel")),
               std::invalid_argument);
  EXPECT_THROW(parseDialogScript(std::string("key=7,")), std::invalid_argument);
  EXPECT_THROW(parseDialogScript(json::array({"ok", 3})),
               std::invalid_argument);
  EXPECT_THROW(parseDialogScript(json::array({"ok", "jump"})),
               std::invalid_argument);
  EXPECT_THROW(parseDialogScript(json(7)), std::invalid_argument);
  try {
    parseDialogScript(std::string("key=7,key=zz,ok"));
  } catch (const std::invalid_argument &error) {
    // The message names the action that failed, here the second of three.
    EXPECT_NE(std::string(error.what()).find("key=zz"), std::string::npos);
  }
}

// ---- Keys ----------------------------------------------------------------

TEST_F(Panels, KeysReachTheKeyboardFunctionWithTheCallbackData) {
  // q is left to the host (0), which does nothing with it: the dialog goes
  // on and the later keys still arrive.
  EXPECT_EQ(run("key=q,key=#65545,key=Tab"), 1);
  // The codes arrive whole: 65545 keeps its upper bits here, although the function then treats it
  // as 9.
  EXPECT_EQ(dialog.keys, (std::vector<unsigned>{113, 65545, 9}));
  json report = services.dialogsReport();
  EXPECT_EQ(report[0]["confirmed"], true);
  EXPECT_EQ(report[0]["focus"], 5);  // from key 9 and from #65545
  // "takenBy" is "module" when the function returned 1 and null when it returned 0 and the host
  // had no use for the key either. The key's text is as the script wrote it, so #65545 is not
  // turned into Tab.
  EXPECT_EQ(report[0]["keys"],
            json::parse(R"([{"key": "q", "code": 113, "takenBy": null},
                            {"key": "#65545", "code": 65545, "takenBy": "module"},
                            {"key": "Tab", "code": 9, "takenBy": "module"}])"));
  EXPECT_TRUE(services.violations().empty());
}

// A modal dialog's own keys: Esc cancels and Enter confirms when the
// keyboard function leaves them (returns 0) or there is none; the function
// comes first. The fake dialog takes Enter (closing) but not Esc.
TEST_F(Panels, KeysTheFunctionLeavesAreTheDialogs) {
  struct Row {
    const char *script;
    bool withKeyFunction;
    int result;
    const char *keys;    // the report's "keys"
    const char *unused;  // the actions left over
  };
  // The same key ends differently by who takes it. With the function, Enter is closed by the
  // module; without it, the host confirms, and both return 1. Without the function, d means
  // nothing to the host, so the Enter after it is still played. 65563 is 65536 + 27, which is Esc,
  // and 65549 is 65536 + 13, which is Enter.
  const Row rows[] = {
      {"key=Esc,click=0,ok", true, 0,
       R"([{"key": "Esc", "code": 27, "takenBy": "host"}])",
       R"(["click=0", "ok"])"},
      // The key is the code's low 16 bits, for the host as for the module.
      {"key=#65563,ok", true, 0,
       R"([{"key": "#65563", "code": 65563, "takenBy": "host"}])", R"(["ok"])"},
      {"key=Enter,cancel", true, 1,
       R"([{"key": "Enter", "code": 13, "takenBy": "module"}])",
       R"(["cancel"])"},
      {"key=Esc,ok", false, 0,
       R"([{"key": "Esc", "code": 27, "takenBy": "host"}])", R"(["ok"])"},
      {"key=d,key=Enter,cancel", false, 1,
       R"([{"key": "d", "code": 100, "takenBy": null},
           {"key": "Enter", "code": 13, "takenBy": "host"}])",
       R"(["cancel"])"},
      {"key=#65549,cancel", false, 1,
       R"([{"key": "#65549", "code": 65549, "takenBy": "host"}])",
       R"(["cancel"])"},
      {"key=Space,cancel", false, 0,
       R"([{"key": "Space", "code": 32, "takenBy": null}])", "[]"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.script);
    // Without a fresh dialog, build would append six more controls, and indices 0 to 5 would still
    // name those of the last row's panel. The assignment keeps the object's address, so pointers
    // to the dialog stay the same.
    dialog = FakeDialog();
    services.beginActivation(2600, simhost::parseDialogScript(row.script));
    dialog.build(services.funcs());
    if (!row.withKeyFunction)
      dialog.funcs->set(dialog.panel, PAN_USERKEYS, nullptr);
    EXPECT_EQ(dialog.open(), row.result);
    // Actions after the one that ended the dialog are kept, not dropped, so what is left shows
    // exactly where it stopped.
    EXPECT_EQ(json(services.unusedActions()), json::parse(row.unused));
    dialog.destroy();
    json report = services.dialogsReport();
    EXPECT_EQ(report[0]["confirmed"], row.result == 1);
    EXPECT_EQ(report[0]["keys"], json::parse(row.keys));
    EXPECT_TRUE(services.violations().empty());
  }
}

// A function that ends the dialog itself has dealt with the key, whatever
// it returns: the host does not cancel on top of its close.
TEST_F(Panels, AKeyFunctionThatClosesKeepsItsOwnEnding) {
  // The callback data is the services record, so this function can close the panel without going
  // through the fake dialog.
  struct ClosingOnEsc {
    static int QL_CALL onKey(LWPanelID panel, void *data, unsigned) {
      static_cast<LWPanelFuncs *>(data)->close(panel);
      return 0;
    }
  };
  services.beginActivation(2600, simhost::parseDialogScript("key=Esc,cancel"));
  dialog.build(services.funcs());
  dialog.funcs->set(dialog.panel, PAN_USERKEYS,
                    reinterpret_cast<void *>(&ClosingOnEsc::onKey));
  // The 1 comes from the function's own close. Had the host also applied Esc because of the
  // returned 0, the result would be 0.
  EXPECT_EQ(dialog.open(), 1);
  dialog.destroy();
  EXPECT_EQ(services.dialogsReport()[0]["keys"],
            json::parse(R"([{"key": "Esc", "code": 27, "takenBy": null}])"));
}

TEST_F(Panels, KeysWithoutAKeyboardFunctionAreIgnored) {
  services.beginActivation(2600, simhost::parseDialogScript("key=d,cancel"));
  dialog.build(services.funcs());
  dialog.funcs->set(dialog.panel, PAN_USERKEYS, nullptr);
  EXPECT_EQ(dialog.open(), 0);  // d did not close: the cancel was reached
  dialog.destroy();
  EXPECT_TRUE(dialog.keys.empty());
  // A key that nobody takes is not a refused action, unlike a click on a ghosted control.
  EXPECT_TRUE(refused().empty());
}

// The script belongs to the activation and not to one open: the first open uses key=d and stops,
// and the second goes on from click=0 to cancel.
TEST_F(Panels, CloseEndsConfirmedAndLeavesTheRestForTheNextOpen) {
  services.beginActivation(2600,
                           simhost::parseDialogScript("key=d,click=0,cancel"));
  dialog.build(services.funcs());
  EXPECT_EQ(dialog.open(), 1);
  EXPECT_EQ(getInt(dialog.controls[0], CTL_VALUE), 0);  // click not yet run
  EXPECT_EQ(services.unusedActions(),
            (std::vector<std::string>{"click=0", "cancel"}));
  EXPECT_EQ(dialog.open(), 0);
  EXPECT_EQ(getInt(dialog.controls[0], CTL_VALUE), 1);
  dialog.destroy();
  EXPECT_TRUE(services.unusedActions().empty());
  // A panel opened twice has one entry in the report, and it describes the later open: cancelled,
  // although the first one was confirmed.
  EXPECT_EQ(services.dialogsReport()[0]["confirmed"], false);  // last open
}

TEST_F(Panels, HowADialogEnds) {
  struct Row {
    const char *script;
    int result;
  };
  const Row rows[] = {
      {"", 1},  // runs out: confirmed
      {"ok", 1},
      {"cancel", 0},
      {"key=q,cancel", 0},
      {"key=Enter,cancel", 1},  // closed by the keyboard function
      {"ok,cancel", 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.script);
    // Each row needs an empty dialog, because build appends to the controls already there.
    dialog = FakeDialog();
    EXPECT_EQ(run(row.script), row.result);
    EXPECT_EQ(services.dialogsReport()[0]["confirmed"], row.result == 1);
  }
}

// ---- Set and click -------------------------------------------------------

TEST_F(Panels, SetStoresTheValueAndCallsTheEventFunction) {
  run("set=1:2.5,set=4:1,set=Ratio:150,set=5:-20");
  EXPECT_EQ(control(1)["valueAtClose"], 2.5);
  // The kind of number follows the control and not the text of the script: a number control
  // reports a float, while the choice below reports an integer for "1".
  EXPECT_TRUE(control(1)["valueAtClose"].is_number_float());
  EXPECT_EQ(control(4)["valueAtClose"], 1);
  EXPECT_TRUE(control(4)["valueAtClose"].is_number_integer());
  // A percent control keeps what the person typed, even outside its range.
  EXPECT_EQ(control(5)["valueAtClose"], -20.0);
  ASSERT_EQ(dialog.events.size(), 4u);
  // The label Ratio and the index 5 name the same control, so it fires twice, for 150 and then for
  // -20, and the later value is the one that stays.
  const int order[] = {1, 4, 5, 5};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(dialog.events[i].first, dialog.controls[order[i]]) << i;
    EXPECT_EQ(dialog.events[i].second, &dialog) << i;
  }
  EXPECT_TRUE(refused().empty());
}

TEST_F(Panels, ClickFlipsTogglesAndBoxesAndPressesButtons) {
  run("click=2,click=0,click=0,click=On/Off");
  EXPECT_EQ(control(2)["valueAtClose"], 1);
  // Two clicks on the box bring it from 0 to 1 and back to 0, while the single click on the toggle
  // leaves it at 1.
  EXPECT_EQ(control(0)["valueAtClose"], 0);
  EXPECT_TRUE(control(3)["valueAtClose"].is_null());  // a button has none
  // Only the button is wired; the toggle and the box have no event.
  ASSERT_EQ(dialog.events.size(), 1u);
  EXPECT_EQ(dialog.events[0].first, dialog.controls[3]);
  EXPECT_TRUE(refused().empty());
}

TEST_F(Panels, ActionsARealDialogWouldIgnoreAreRefused) {
  // 4:2 ghosts control 1 through the choice's event; g ghosts the button.
  run("set=4:2,set=1:7,key=g,click=3,click=9,set=Nope:1,set=4:3,set=4:1.5,"
      "set=2:1,click=5,set=0:1");
  // A refused action does not end the dialog, so one script can collect nine refusals. The choice
  // has items 0 to 2, so 3 is out of range and 1.5 names none. Boxes and toggles take a click and
  // not a set, and the percent control the reverse.
  EXPECT_EQ(refused(), (std::vector<std::string>{
                           "set=1:7: control is ghosted",
                           "click=3: control is ghosted",
                           "click=9: no such control",
                           "set=Nope:1: no such control",
                           "set=4:3: the choice has no such item",
                           "set=4:1.5: the choice has no such item",
                           "set=2:1: not a choice, number or percent control",
                           "click=5: not a button, toggle or box",
                           "set=0:1: not a choice, number or percent control",
                       }));
  // The 7 was refused while the control was ghosted, so its starting value is untouched.
  EXPECT_EQ(control(1)["valueAtClose"], 0.0);
  EXPECT_EQ(control(4)["valueAtClose"], 2);
  EXPECT_EQ(dialog.events.size(), 1u);  // the one accepted choice
  // Refusals are mistakes of the script and violations are mistakes of the module; the two lists
  // are kept apart.
  EXPECT_TRUE(services.violations().empty());
}

TEST_F(Panels, ControlsAreFoundByTheirDecodedLabel) {
  // The box is labelled in CP932 here; the script names it in UTF-8.
  services.beginActivation(
      2600, simhost::parseDialogScript("click=\xE9\x81\xB8\xE6\x8A\x9E,ok"));
  // Set up by hand instead of with build, because only the label matters. No callbacks are
  // installed, so the click and the ok are handled by the host alone.
  dialog.funcs = services.funcs();
  dialog.panel = dialog.funcs->create("Fake", nullptr);
  LWPanControlDesc desc{};
  desc.type = LWT_BOOL_CTL;
  // The bytes 91 49 91 F0 are CP932, the encoding that goes with build 2600, and decode to the
  // same two characters that the script spells in six bytes of UTF-8.
  LWControl *box = dialog.add("BoolControl", desc, "\x91\x49\x91\xF0");
  EXPECT_EQ(dialog.open(), 1);
  EXPECT_EQ(getInt(box, CTL_VALUE), 1);
  dialog.destroy();
}

// ---- What the report holds -----------------------------------------------

TEST_F(Panels, ValuesAtOpenAndAtClose) {
  services.beginActivation(2600, simhost::parseDialogScript("set=Ratio:40"));
  dialog.build(services.funcs());
  dialog.placeTouchesBox = true;  // after the values at open are taken
  // Set before the open, so it is the value at open. The order checked is: values at open are
  // taken, the placing function runs and sets the box to 1, then the script sets 40.
  setDouble(dialog.controls[5], CTL_VALUE, 25.0);
  dialog.open();
  // Read while the panel still exists, because a get on a destroyed control is recorded as a
  // violation.
  EXPECT_EQ(getDouble(dialog.controls[5], CTL_VALUE), 40.0);
  dialog.destroy();

  json report = services.dialogsReport();
  ASSERT_EQ(report.size(), 1u);
  const json &panel = report[0];
  EXPECT_EQ(panel["title"], "Fake");
  EXPECT_EQ(panel["x"], 800);  // from the placing function
  EXPECT_EQ(panel["y"], 415);
  EXPECT_EQ(panel["width"], 320);
  EXPECT_EQ(panel["height"], 100);
  EXPECT_EQ(control(5)["valueAtOpen"], 25.0);
  EXPECT_EQ(control(5)["valueAtClose"], 40.0);
  EXPECT_EQ(control(0)["valueAtOpen"], 0);
  EXPECT_EQ(control(0)["valueAtClose"], 1);
  EXPECT_TRUE(control(3)["valueAtOpen"].is_null());
  // Geometry as the module set it; buttons take their width from the
  // description.
  EXPECT_EQ(control(1)["x"], 3);
  EXPECT_EQ(control(1)["y"], 38);
  EXPECT_EQ(control(1)["width"], 90);
  EXPECT_EQ(control(2)["width"], 84);
  // Geometry that was not set is null and not 0, so it cannot be mistaken for a control placed at
  // the edge.
  EXPECT_TRUE(control(0)["x"].is_null());
  EXPECT_TRUE(control(0)["drawMode"].is_null());
  EXPECT_EQ(control(1)["type"], "FloatControl");
  EXPECT_EQ(control(4)["items"], json::array({"a", "b", "c"}));
  // The key is left out for controls without items, instead of being null or an empty list.
  EXPECT_FALSE(control(5).contains("items"));
  EXPECT_EQ(control(3)["label"], "On/Off");
  EXPECT_EQ(control(2)["label"], "\x03(j:1)X");
  // The label's exact bytes in hex, two digits each: 03 for the control byte, 28 for "(", and so
  // on to 58 for "X". They do not depend on how the label was decoded.
  EXPECT_EQ(control(2)["labelBytes"], "03286a3a312958");
}

TEST_F(Panels, NeverOpenedDialog) {
  services.beginActivation(2600, {});
  dialog.build(services.funcs());
  dialog.destroy();
  json report = services.dialogsReport();
  ASSERT_EQ(report.size(), 1u);
  // Null means the dialog was not opened, which differs from false, a dialog that was cancelled.
  EXPECT_TRUE(report[0]["confirmed"].is_null());
  EXPECT_TRUE(control(1)["valueAtOpen"].is_null());
  EXPECT_TRUE(control(1)["valueAtClose"].is_null());
  EXPECT_TRUE(report[0]["x"].is_null());  // no open, no placing
}

TEST_F(Panels, UnusedActions) {
  run("key=d,click=0,ok");
  json report = services.dialogsReport();
  EXPECT_EQ(report[0]["unused"], json::array({"click=0", "ok"}));

  // No dialog at all: the actions are only the services' to tell.
  services.beginActivation(2600, simhost::parseDialogScript("key=7,ok"));
  EXPECT_TRUE(services.dialogsReport().empty());
  EXPECT_EQ(services.unusedActions(),
            (std::vector<std::string>{"key=7", "ok"}));
  // Leftover actions say something about the script, so they do not count against the module.
  EXPECT_TRUE(services.violations().empty());
}

// ---- Label decoding ------------------------------------------------------

TEST(Labels, DecodesTheModulesLabelBytes) {
  using simhost::LabelEncoding;
  struct Row {
    const char *bytes;
    LabelEncoding encoding;
    const char *text;
  };
  // The result is UTF-8, and a byte that does not decode is written as a backslash, x and two hex
  // digits. In CP932, 81 starts a two-byte character but 20 cannot end one, so 81 alone is escaped
  // and the blank survives. Read as UTF-8, 91 49 91 F0 keeps its 49 as the letter I. A real
  // backslash is doubled so it cannot look like an escape.
  const Row rows[] = {
      // The keep-selection label in both encodings: "選択維持".
      {"\x91\x49\x91\xF0\x88\xDB\x8E\x9D", LabelEncoding::kCp932,
       "\xE9\x81\xB8\xE6\x8A\x9E\xE7\xB6\xAD\xE6\x8C\x81"},
      {"\xE9\x81\xB8\xE6\x8A\x9E\xE7\xB6\xAD\xE6\x8C\x81", LabelEncoding::kUtf8,
       "\xE9\x81\xB8\xE6\x8A\x9E\xE7\xB6\xAD\xE6\x8C\x81"},
      // The start-point item in CP932: " 始点: ".
      {"\x20\x8E\x6E\x93\x5F\x3A\x20", LabelEncoding::kCp932,
       " \xE5\xA7\x8B\xE7\x82\xB9: "},
      // The even-spacing label, " 均等", both ways.
      {"\x20\x8B\xCF\x93\x99", LabelEncoding::kCp932,
       " \xE5\x9D\x87\xE7\xAD\x89"},
      {"\x20\xE5\x9D\x87\xE7\xAD\x89", LabelEncoding::kUtf8,
       " \xE5\x9D\x87\xE7\xAD\x89"},
      // The axis labels' leading control byte is the character U+0003.
      {"\x03(j:1)X", LabelEncoding::kCp932, "\x03(j:1)X"},
      {"\x03(j:1)X", LabelEncoding::kUtf8, "\x03(j:1)X"},
      // U+0080 is valid UTF-8 but shown by its bytes, as CP932's 0x80 is.
      {"\xC2\x80", LabelEncoding::kUtf8, "\\xC2\\x80"},
      {"On/Off", LabelEncoding::kUtf8, "On/Off"},
      {"", LabelEncoding::kCp932, ""},
      // What does not decode costs only its own bytes.
      {"\x91\x49\x91", LabelEncoding::kCp932,
       "\xE9\x81\xB8\\x91"},  // cut in half
      {"a\x80z", LabelEncoding::kCp932, "a\\x80z"},
      {"\x81\x20!", LabelEncoding::kCp932, "\\x81 !"},
      {"\x91\x49\x91\xF0", LabelEncoding::kUtf8, "\\x91I\\x91\\xF0"},
      {"\xE9\x81", LabelEncoding::kUtf8, "\\xE9\\x81"},
      {"\xC0\xAF", LabelEncoding::kUtf8, "\\xC0\\xAF"},  // overlong '/'
      {"\xED\xA0\x80", LabelEncoding::kUtf8, "\\xED\\xA0\\x80"},  // surrogate
      {"a\\b", LabelEncoding::kUtf8, "a\\\\b"},  // unambiguous escapes
  };
  for (const Row &row : rows) {
    // Traced in hex because several rows hold bytes that do not print.
    SCOPED_TRACE(simhost::hexBytes(row.bytes));
    EXPECT_EQ(simhost::decodeLabel(row.bytes, row.encoding), row.text);
  }
}

TEST(Labels, EncodingByHostBuild) {
  using simhost::LabelEncoding;
  // Both sides of each switch are checked: builds 1540 to 2518 use UTF-8, and those below and
  // above use CP932.
  const std::pair<unsigned, LabelEncoding> rows[] = {
      {0, LabelEncoding::kCp932},    {1539, LabelEncoding::kCp932},
      {1540, LabelEncoding::kUtf8},  {2518, LabelEncoding::kUtf8},
      {2519, LabelEncoding::kCp932}, {4095, LabelEncoding::kCp932}};
  for (const auto &row : rows)
    EXPECT_EQ(simhost::labelEncoding(row.first), row.second) << row.first;
  EXPECT_EQ(simhost::hexBytes("\x91\x49\x91\xF0\x03 "), "914991f00320");
}

TEST_F(Panels, ReportDecodesLabelsAndItemsPerHostBuild) {
  // The CP932 bytes read as UTF-8 on build 1540 do not decode; on 2519 they
  // are the text.
  const char *cp932Items[] = {"\x20\x8E\x6E\x93\x5F\x3A\x20", nullptr};
  for (unsigned build : {1540u, 2519u}) {
    SCOPED_TRACE(build);
    services.beginActivation(build, {});
    LWPanelFuncs *funcs = services.funcs();
    LWPanelID panel = funcs->create("Quorline", nullptr);
    LWPanControlDesc desc{};
    desc.type = LWT_BOOL_CTL;
    funcs->addControl(panel, "BoolControl", &desc,
                      "\x91\x49\x91\xF0\x88\xDB\x8E\x9D");
    desc = {};
    desc.choice.type = LWT_CHOICE_CTL;
    desc.choice.items = cp932Items;
    funcs->addControl(panel, "ChoiceControl", &desc, "");
    // The panel is not opened: labels and items are reported for a panel that was merely created,
    // and they stay in the report after it is destroyed.
    funcs->destroy(panel);
    json report = services.dialogsReport();
    const json &box = report[0]["controls"][0];
    const json &choice = report[0]["controls"][1];
    // The raw bytes are the same on both builds; what changes is how the label and the items are
    // read.
    EXPECT_EQ(box["labelBytes"], "914991f088db8e9d");
    if (build == 2519) {
      EXPECT_EQ(box["label"],
                "\xE9\x81\xB8\xE6\x8A\x9E\xE7\xB6\xAD\xE6\x8C\x81");
      EXPECT_EQ(choice["items"], json::array({" \xE5\xA7\x8B\xE7\x82\xB9: "}));
    } else {
      // DB 8E happens to be a valid UTF-8 character (U+06CE).
      EXPECT_EQ(box["label"], "\\x91I\\x91\\xF0\\x88\xDB\x8E\\x9D");
      // 8E and 93 cannot start a UTF-8 character and are escaped, while the bytes after them, 6E
      // and 5F, are plain "n" and "_".
      EXPECT_EQ(choice["items"], json::array({" \\x8En\\x93_: "}));
    }
  }
}

// ---- The panel contract --------------------------------------------------

TEST_F(Panels, PanelNeverDestroyedIsAViolationAndIsCleanedUp) {
  services.beginActivation(2600, {});
  dialog.build(services.funcs());
  // The script is empty, so the open ends at once as confirmed; the missing destroy is the one
  // thing wrong.
  dialog.open();
  std::vector<std::string> violations = services.violations();
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_EQ(violations[0], "panel \"Fake\" was never destroyed");

  // The next activation forgets it: its handles are stale, not dangling.
  services.beginActivation(2600, {});
  EXPECT_TRUE(services.violations().empty());
  EXPECT_TRUE(services.dialogsReport().empty());
  dialog.funcs->destroy(dialog.panel);
  // The call goes through the function pointer in the control itself, so the host must keep that
  // memory readable after its activation. The old panel, by contrast, is merely an unknown handle.
  setInt(dialog.controls[0], CTL_VALUE, 1);
  EXPECT_EQ(
      services.violations(),
      (std::vector<std::string>{"destroy: unknown panel",
                                "set: control of an earlier activation"}));
}

TEST_F(Panels, MisuseIsRecordedNeverFatal) {
  services.beginActivation(2600, simhost::parseDialogScript("key=n,ok"));
  dialog.build(services.funcs());
  LWPanelFuncs *funcs = dialog.funcs;
  funcs->close(dialog.panel);  // not open
  EXPECT_EQ(dialog.open(), 1);
  // The 0 has replaced the initial -1, so the nested open was tried and refused, while the outer
  // one went on to its ok and returned 1.
  EXPECT_EQ(dialog.nestedOpenResult, 0);  // open inside open
  funcs->destroyControl(dialog.controls[2]);
  // A destroyed control still has to be recognised, since the violation names its index, type and
  // label.
  setInt(dialog.controls[2], CTL_VALUE, 1);
  // A control that the host did not create, so it has no index or label to report.
  LWControl stranger{};
  funcs->destroyControl(&stranger);
  setDouble(dialog.controls[4], CTL_VALUE, 1.0);  // a choice holds integers
  getDouble(dialog.controls[4], CTL_VALUE);
  funcs->set(dialog.panel, 77, nullptr);
  dialog.destroy();
  // Within its activation a destroyed panel is still known by title, so the second destroy says
  // "is destroyed" and not "unknown panel".
  dialog.destroy();
  funcs->open(dialog.panel, PANF_MODAL);
  getInt(dialog.controls[0], CTL_VALUE);
  // A made-up handle: the host must look it up among its panels and not follow it as a pointer.
  funcs->open(reinterpret_cast<LWPanelID>(0x1), PANF_MODAL);

  // The comparison is exact, so the list must hold these messages in the order of the calls above,
  // with none added.
  EXPECT_EQ(services.violations(),
            (std::vector<std::string>{
                "close: panel \"Fake\" is not open",
                "open: panel \"Fake\" while panel \"Fake\" is open",
                "set: control 2 (BoolButtonControl \"\x03(j:1)X\") of "
                "panel \"Fake\" is destroyed",
                "destroyControl: unknown control",
                "set: attribute 4 of control 4 (ChoiceControl \"\") of panel "
                "\"Fake\" given a double, expected an integer",
                "get: attribute 4 of control 4 (ChoiceControl \"\") of panel "
                "\"Fake\" read as a double, holds an integer",
                "set: unsupported panel attribute 77",
                "destroy: panel \"Fake\" is destroyed",
                "open: panel \"Fake\" is destroyed",
                "get: control 0 (BoolControl \"Keep\") of panel \"Fake\" is "
                "destroyed",
                "open: unknown panel",
            }));
}

// The panel goes away while open is still running further up the stack, so the host must not touch
// it as if alive once the key callback returns.
TEST_F(Panels, DestroyedFromItsOwnCallbackEndsTheDialog) {
  struct Destroyer {
    static int QL_CALL onKey(LWPanelID panel, void *data, unsigned) {
      static_cast<LWPanelFuncs *>(data)->destroy(panel);
      return 1;
    }
  };
  services.beginActivation(2600, simhost::parseDialogScript("key=x,click=0"));
  dialog.build(services.funcs());
  dialog.funcs->set(dialog.panel, PAN_USERKEYS,
                    reinterpret_cast<void *>(&Destroyer::onKey));
  // The dialog counts as not confirmed, although the function returned 1 for the key, and the
  // click after it is not played.
  EXPECT_EQ(dialog.open(), 0);
  EXPECT_EQ(services.violations(),
            (std::vector<std::string>{"destroy: panel \"Fake\" is open"}));
  EXPECT_EQ(services.unusedActions(), (std::vector<std::string>{"click=0"}));
}

// A module that kept the record past its activation reaches no panels:
// its calls do nothing and record nothing.
TEST(PanelsOutsideARun, CallsDoNothing) {
  // A plain test without the fixture, whose run stays current until the test ends.
  simhost::PanelServices services;
  LWPanelFuncs *funcs = nullptr;
  {
    // The inner block ends the run while the services and their record live on, so the calls below
    // find no current panels.
    CurrentRun current{services};
    services.beginActivation(2600, {});
    funcs = services.funcs();
  }
  EXPECT_EQ(funcs->create("Late", nullptr), nullptr);
  funcs->destroy(reinterpret_cast<LWPanelID>(0x9a0000010u));
  EXPECT_EQ(funcs->open(nullptr, PANF_MODAL), 0);
  EXPECT_TRUE(services.dialogsReport().empty());
  EXPECT_TRUE(services.violations().empty());
}

TEST_F(Panels, ControlTypesTheHostLacks) {
  services.beginActivation(2600, {});
  LWPanelFuncs *funcs = services.funcs();
  LWPanelID panel = funcs->create("T", nullptr);
  LWPanControlDesc desc{};
  desc.range = {LWT_RANGE_CTL, 100, 0, 100};
  // An unknown type gives a null control; a module has to be ready for that, as it may run on a
  // host without the type.
  EXPECT_EQ(funcs->addControl(panel, "SliderControl", &desc, "x"), nullptr);

  // Makes a type that the host does have behave as if it were missing, and it lasts across
  // activations until cleared.
  services.refuseControlType("PercentControl");
  EXPECT_EQ(funcs->addControl(panel, "PercentControl", &desc, "Ratio"),
            nullptr);
  funcs->destroy(panel);
  services.beginActivation(2600, {});  // still refused in a later activation
  panel = funcs->create("T", nullptr);
  EXPECT_EQ(funcs->addControl(panel, "PercentControl", &desc, "Ratio"),
            nullptr);
  services.clearRefusedControlTypes();
  // Clearing works at once, even for the panel that was created while the type was refused.
  EXPECT_NE(funcs->addControl(panel, "PercentControl", &desc, "Ratio"),
            nullptr);
  // A description of the wrong kind is the module's mistake.
  desc.type = LWT_BOOL_CTL;
  EXPECT_EQ(funcs->addControl(panel, "PercentControl", &desc, "Ratio"),
            nullptr);
  funcs->destroy(panel);
  // The one violation is the wrong description. The refused type in the same activation returned
  // null without being recorded.
  EXPECT_EQ(services.violations().size(), 1u);
  // Attempts that returned null leave no entry, so the single control that was added is control 0.
  EXPECT_EQ(services.dialogsReport()[0]["controls"].size(), 1u);
}

TEST_F(Panels, PanelAttributesReadBack) {
  services.beginActivation(2600, {});
  dialog.build(services.funcs());
  // Starts at a value the panel does not have, so a get that wrote nothing would show.
  int number = -1;
  dialog.funcs->get(dialog.panel, PAN_W, &number);
  EXPECT_EQ(number, 320);
  void *pointer = nullptr;
  dialog.funcs->get(dialog.panel, PAN_USERDATA, &pointer);
  EXPECT_EQ(pointer, dialog.funcs);
  // Reuses the variable that still holds the services pointer, so the check below fails unless
  // this get overwrites it.
  dialog.funcs->get(dialog.panel, PAN_USERKEYS, &pointer);
  EXPECT_EQ(pointer, reinterpret_cast<void *>(&FakeDialog::onKey));
  LWValue value{};
  // The tag is left at zero here, unlike in getInt, and the host still returns the pointer without
  // recording a violation.
  dialog.controls[1]->get(dialog.controls[1], CTL_USERDATA, &value);
  EXPECT_EQ(value.ptr.ptr, &dialog);
  EXPECT_EQ(getInt(dialog.controls[1], CTL_W), 90);
  dialog.destroy();
  EXPECT_TRUE(services.violations().empty());
}

}  // namespace
