#include "simhost/terminal_dialog.h"

#if !defined(_WIN32)
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "simhost/os.h"
#include "simhost/panel_model.h"
#include "simhost/text.h"

namespace simhost {

bool standardStreamsAreTerminals() {
  return os::isTerminal(stdin) && os::isTerminal(stdout);
}

#if defined(_WIN32)

std::unique_ptr<DialogDriver> makeTerminalDialogs() { return nullptr; }

#else

namespace {

// A character cell stands for 8 by 20 pixels of the panel: the dialogs'
// rows lie 20 pixels apart.
constexpr int kCellWidth = 8;
constexpr int kCellHeight = 20;
// Where the panel's inside begins on the screen (1-based).
constexpr int kTopRow = 3;
constexpr int kLeftColumn = 3;

const char kEnterScreen[] = "\x1b[?1049h\x1b[?25l";
const char kLeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
const char kDim[] = "\x1b[2m";
const char kReverse[] = "\x1b[7m";
const char kBold[] = "\x1b[1m";
const char kPlain[] = "\x1b[0m";

// The terminal as it was, for the signal handler as much as for the
// normal way out: a signal that ends the program must not leave the
// person's terminal without echo.
struct termios gSaved;
volatile sig_atomic_t gTaken = 0;
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction gPrevious[sizeof kEndingSignals / sizeof kEndingSignals[0]];

void writeAll(const char *bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t done = write(STDOUT_FILENO, bytes, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
}

// Only async-signal-safe calls: it also runs inside the signal handler.
void giveBack() {
  if (gTaken == 0) return;
  gTaken = 0;
  writeAll(kLeaveScreen, sizeof kLeaveScreen - 1);
  // At once: waiting for the output to drain can fail (a signal, a reader
  // that went away) and leave the modes as they were; only input and
  // local modes changed, so nothing written is affected.
  while (tcsetattr(STDIN_FILENO, TCSANOW, &gSaved) != 0 && errno == EINTR) {
  }
}

extern "C" void endBySignal(int number) {
  giveBack();
  // Ended as the signal would have ended it, now that the terminal is
  // the person's again.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(number, &plain, nullptr);
  raise(number);
}

std::string strippedLabel(const std::string &text) {
  std::string out;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  return out;
}

std::string numberText(double value) {
  char text[32];
  char *end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

std::string valueText(const ControlValue &value) {
  if (const int *i = std::get_if<int>(&value)) return std::to_string(*i);
  if (const double *d = std::get_if<double>(&value)) return numberText(*d);
  return "";
}

// Terminal columns of UTF-8 text: a CJK character takes two, an escape
// sequence (a colour, a mode) none.
std::size_t columns(const std::string &text) {
  std::size_t count = 0;
  bool inEscape = false;
  for (unsigned char c : text) {
    if (c == 0x1B) {
      inEscape = true;
      continue;
    }
    if (inEscape) {
      if (c >= 0x40 && c <= 0x7E && c != '[') inEscape = false;
      continue;
    }
    if ((c & 0xC0) == 0x80) continue;
    count += c >= 0xE3 && c <= 0xEF ? 2 : 1;
  }
  return count;
}

std::string padTo(const std::string &text, std::size_t width) {
  const std::size_t used = columns(text);
  return used >= width ? text : text + std::string(width - used, ' ');
}

int cell(int pixels, int size) {
  return static_cast<int>(std::lround(static_cast<double>(pixels) / size));
}

std::string moveTo(int row, int column) {
  return "\x1b[" + std::to_string(std::max(row, 1)) + ";" +
         std::to_string(std::max(column, 1)) + "H";
}

class TerminalDialogs final : public DialogDriver {
 public:
  void opened(const PanelModel &model, const Panel &panel) override {
    std::fflush(stdout);
    std::fflush(stderr);
    usable_ = tcgetattr(STDIN_FILENO, &gSaved) == 0;
    if (!usable_) return;
    struct termios raw = gSaved;
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // A stopped program would leave the terminal raw behind it.
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    handlers_ = true;
    for (std::size_t i = 0; i < sizeof kEndingSignals / sizeof(int); ++i) {
      struct sigaction handler {};
      handler.sa_handler = &endBySignal;
      sigemptyset(&handler.sa_mask);
      sigaction(kEndingSignals[i], &handler, &gPrevious[i]);
    }
    gTaken = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
      closed();
      usable_ = false;
      return;
    }
    writeAll(kEnterScreen, sizeof kEnterScreen - 1);
    show(model, panel);
  }

  std::optional<DialogAction> next(const PanelModel &, const Panel &) override {
    // A terminal that cannot be driven leaves the dialog as shown, as when
    // there is no terminal at all.
    if (!usable_) return parseDialogAction("ok");
    while (true) {
      const std::optional<std::string> key = readKey();
      if (!key) return std::nullopt;
      if (key->empty()) continue;  // a sequence for a key with no meaning
      try {
        return parseDialogAction("key=" + *key);
      } catch (const std::invalid_argument &) {
        continue;  // bytes that make no character
      }
    }
  }

  void show(const PanelModel &model, const Panel &panel) override {
    if (!usable_) return;
    const std::string screen = draw(model, panel);
    writeAll(screen.data(), screen.size());
  }

  void closed() noexcept override {
    giveBack();
    if (!handlers_) return;
    handlers_ = false;
    for (std::size_t i = 0; i < sizeof kEndingSignals / sizeof(int); ++i)
      sigaction(kEndingSignals[i], &gPrevious[i], nullptr);
  }

  ~TerminalDialogs() override { closed(); }

 private:
  // One byte, waiting at most `waitMs` (-1: for ever); -1 at the end of
  // input or when the wait ran out.
  static int readByte(int waitMs) {
    if (waitMs >= 0) {
      struct pollfd in {};
      in.fd = STDIN_FILENO;
      in.events = POLLIN;
      int ready;
      do ready = poll(&in, 1, waitMs);
      while (ready < 0 && errno == EINTR);
      if (ready <= 0) return -1;
    }
    unsigned char byte = 0;
    ssize_t got;
    do got = read(STDIN_FILENO, &byte, 1);
    while (got < 0 && errno == EINTR);
    return got == 1 ? byte : -1;
  }

  // The next key as a script names it; empty for a key that names
  // nothing; none at the end of input.
  static std::optional<std::string> readKey() {
    const int byte = readByte(-1);
    if (byte < 0) return std::nullopt;
    if (byte == 27) {
      // An escape alone is the Esc key; one followed at once by [ or O
      // begins the sequence of a key such as an arrow.
      const int second = readByte(40);
      if (second < 0) return std::string("Esc");
      if (second != '[' && second != 'O') return std::string();
      int last = readByte(40);
      while (last >= 0 && (last < 0x40 || last > 0x7E)) last = readByte(40);
      switch (last) {
        case 'A':
          return std::string("Up");
        case 'B':
          return std::string("Down");
        case 'C':
          return std::string("Right");
        case 'D':
          return std::string("Left");
        default:
          return std::string();
      }
    }
    if (byte == '\r' || byte == '\n') return std::string("Enter");
    if (byte == 127 || byte == 8) return std::string("Backspace");
    if (byte == '\t') return std::string("Tab");
    if (byte == ' ') return std::string("Space");
    // A comma would end the action in a written script: its code names it.
    if (byte == ',' || byte < 0x20) return "#" + std::to_string(byte);
    std::string text(1, static_cast<char>(byte));
    if (byte >= 0x80) {
      const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
      for (int i = 1; i < length; ++i) {
        const int more = readByte(40);
        if (more < 0 || (more & 0xC0) != 0x80) return std::string();
        text += static_cast<char>(more);
      }
    }
    return text;
  }

  static std::string controlText(const PanelModel &model, const Panel &panel,
                                 const Control &control, bool focused) {
    const std::string label = strippedLabel(model.decoded(control.label));
    const int cells =
        control.width ? std::max(cell(*control.width, kCellWidth), 4) : 10;
    const std::string mark = focused ? kReverse : "";
    const int *on = std::get_if<int>(&control.value);
    switch (control.info->kind) {
      case ControlKind::kBool:
      case ControlKind::kBoolButton:
        return mark + ((on != nullptr && *on != 0) ? "[x]" : "[ ]") + kPlain +
               (control.drawMode == DR_GHOST ? kDim : "") + " " + label;
      case ControlKind::kButton:
        return mark + "<" + label + ">";
      case ControlKind::kChoice: {
        std::string text;
        for (std::size_t i = 0; i < control.items.size(); ++i) {
          const std::string item(
              trimmed(strippedLabel(model.decoded(control.items[i])), " "));
          const bool chosen = on != nullptr && *on == static_cast<int>(i);
          text += chosen ? mark + "[" + item + "]" + kPlain : " " + item + " ";
          if (chosen && control.drawMode == DR_GHOST) text += kDim;
        }
        return label.empty() ? text : label + " " + text;
      }
      case ControlKind::kFloat:
      case ControlKind::kPercent: {
        const bool editing = focused && panel.editing == panel.focus;
        std::string value =
            editing ? panel.editText + "_" : valueText(control.value);
        if (control.info->kind == ControlKind::kPercent && !editing)
          value += " %";
        // A cell short of the width, so that fields side by side keep a
        // blank between them.
        const std::size_t inner =
            static_cast<std::size_t>(std::max(cells - 3, 4));
        return (label.empty() ? "" : label + " ") + mark + "[" +
               padTo(value, inner) + "]";
      }
    }
    return label;
  }

  static std::string draw(const PanelModel &model, const Panel &panel) {
    // The box holds the panel's own size and every control as drawn.
    int right = panel.width ? cell(*panel.width, kCellWidth) : 20;
    int bottom = panel.height ? cell(*panel.height, kCellHeight) - 1 : 2;
    std::vector<std::string> texts;
    for (const auto &control : panel.controls) {
      texts.push_back(
          controlText(model, panel, *control, panel.focus == control->index));
      const int x = std::max(cell(control->x.value_or(0), kCellWidth), 0);
      const int y = std::max(cell(control->y.value_or(0), kCellHeight), 0);
      right = std::max(right, x + static_cast<int>(columns(texts.back())));
      bottom = std::max(bottom, y);
    }
    right = std::max(right, 20);
    std::string out = "\x1b[0m\x1b[H\x1b[2J";
    out += moveTo(1, 2) + kBold + strippedLabel(model.decoded(panel.title)) +
           kPlain;
    const std::string rule =
        "+" + std::string(static_cast<std::size_t>(right + 2), '-') + "+";
    out += moveTo(kTopRow - 1, kLeftColumn - 2) + rule;
    for (int row = 0; row <= bottom; ++row)
      out += moveTo(kTopRow + row, kLeftColumn - 2) + "|" +
             moveTo(kTopRow + row, kLeftColumn + right + 1) + "|";
    out += moveTo(kTopRow + bottom + 1, kLeftColumn - 2) + rule;
    for (const auto &control : panel.controls) {
      if (control->destroyed) continue;
      const bool ghosted = control->drawMode == DR_GHOST;
      const int row =
          kTopRow + std::max(cell(control->y.value_or(0), kCellHeight), 0);
      const int column =
          kLeftColumn + std::max(cell(control->x.value_or(0), kCellWidth), 0);
      out += moveTo(row, column) + (ghosted ? kDim : "") +
             texts[control->index] + kPlain;
    }
    int line = kTopRow + bottom + 2;
    if (!panel.keyRecords.empty()) {
      const KeyRecord &last = panel.keyRecords.back();
      const char *who = last.takenBy == nullptr ? "nobody took it"
                        : std::string(last.takenBy) == "module"
                            ? "the dialog took it"
                            : "the host took it";
      out += moveTo(line, 2) + "key " + last.key + ": " + who;
    }
    if (!panel.refused.empty())
      out += moveTo(line + 1, 2) + "refused: " + panel.refused.back();
    out += moveTo(line + 2, 2) + kDim +
           "Enter confirms, Esc cancels, arrows move the focus, 0-9 . - and "
           "Backspace type into the focused number; every key goes to the "
           "dialog first (quorline-host dialog COMMAND lists its keys)" +
           kPlain;
    return out;
  }

  bool usable_ = false;
  bool handlers_ = false;  // the ending signals are ours until closed()
};

}  // namespace

std::unique_ptr<DialogDriver> makeTerminalDialogs() {
  return std::make_unique<TerminalDialogs>();
}

#endif

}  // namespace simhost
