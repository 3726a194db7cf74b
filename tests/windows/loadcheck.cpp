// loadcheck MODULE: loads a module file with the Windows loader, exactly as
// the host does (LoadLibraryW, then `_mod_descrip` by name), and checks what
// it finds there: the descriptor's three words, start-up and shut-down, the
// server table with its tag lists, and that every activation, given a host
// without any global, asks for "Info Messages 2" only and returns 2 without
// beginning a session. Every pointer
// in those tables was relocated by the loader, so reading the right texts
// through them proves the library's relocations too. Exit 0 when all holds.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/modeler_abi.h"
#include "platform/winapi.h"

namespace {

// What one server record must hold beyond what all of them share. The class name, the group tag
// and both tag codes are the same for each record, so they are checked directly in checkServers
// and checkTags.
struct ExpectedServer {
  const char *name;
  const char *menuTag;
};

// The table the host must see, in its order.
const ExpectedServer kServers[] = {
    {"Quorline", "pnt"},           {"Point_XSymmetrize", "spnt"},
    {"Point_YSymmetrize", "spnt"}, {"Point_ZSymmetrize", "spnt"},
    {"Point_SnapSew", "spnt"},     {"EseBGConform", "pnt"},
    {"EseLocalMrf", "pnt"},
};
// Works out to 7 from the list above, so adding or removing an entry also moves the index at which
// checkServers demands the end record.
constexpr int kServerCount = sizeof kServers / sizeof kServers[0];

// Raised by each failed check and never reset. checkServers also compares it before and after a
// record's checks to see whether that record passed, and main turns it into the exit status.
int failures = 0;

// Reports and counts but does not stop the run, so a caller that cannot go on after a fault has to
// return or continue by itself.
void fail(const char *what, const std::string &expected,
          const std::string &actual) {
  std::printf("FAIL: %s: expected %s, got %s\n", what, expected.c_str(),
              actual.c_str());
  ++failures;
}

// The longest result is 0x, 16 digits and the terminating zero, 19 characters, so the buffer
// cannot overflow.
std::string hex(unsigned long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", value);
  return text;
}

// A null pointer gives null without quotes, which keeps it apart from a real text "null" in the
// output.
std::string quoted(const char *text) {
  return text ? "\"" + std::string(text) + "\"" : "null";
}

// A null actual text counts as a mismatch; expected must not be null, since it goes straight to
// strcmp.
void expectText(const char *what, const char *expected, const char *actual) {
  if (!actual || std::strcmp(expected, actual) != 0)
    fail(what, quoted(expected), quoted(actual));
}

// A host that has no global at all, and whose session never begins.
int globalLookups = 0;
std::string firstLookup;
int sessionsBegun = 0;

// Keeps the name from the first call only, while the count goes on rising, so a second request
// shows up as a count of 2.
void *QL_CALL emptyGlobal(const char *name, int) {
  if (globalLookups++ == 0) firstLookup = name ? name : "(null)";
  return nullptr;
}

MeshEditOp *QL_CALL countingEditBegin(int, int, int) {
  ++sessionsBegun;
  return nullptr;
}

// With length -1 the first call returns the size including the terminating zero: "a.p" gives 4,
// and the final resize drops the zero to leave 3 characters. Text that cannot be converted gives
// an empty string.
std::wstring widen(const char *text) {
  const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], length);
  wide.resize(static_cast<size_t>(length - 1));
  return wide;
}

// A tag list: the menu tag, the group tag, then the end entry (null, 0).
void checkTags(const ServerTagInfo *tags, const char *menuTag) {
  if (!tags) {
    fail("tag list", "a list", "null");
    return;
  }
  // Bounds the walk over a list that lacks its end entry. If count reaches 8, entry 8 is never
  // read: the test below fails on the count first, and the message leaves out the end code.
  constexpr int kMostTags = 8;
  int count = 0;
  std::printf("  tags:");
  for (; count < kMostTags && tags[count].string; ++count)
    std::printf(" %s 0x%x,", tags[count].string, tags[count].tag);
  std::printf(" end\n");
  // Returning here keeps the checks below from reading entries past a short list. A list of one
  // tag and a proper end reports "1 tag(s), end code 0x0".
  if (count != 2 || tags[count].tag != 0) {
    fail("tag list", "two tags, then null and 0",
         std::to_string(count) + " tag(s)" +
             (count < kMostTags ? ", end code " + hex(tags[count].tag) : ""));
    return;
  }
  expectText("menu tag", menuTag, tags[0].string);
  if (tags[0].tag != QL_SRVTAG_MENU)
    fail("menu tag code", hex(QL_SRVTAG_MENU), hex(tags[0].tag));
  expectText("group tag", "Zentrova", tags[1].string);
  if (tags[1].tag != QL_SRVTAG_GROUP)
    fail("group tag code", hex(QL_SRVTAG_GROUP), hex(tags[1].tag));
}

void checkServers(const ServerRecord *table) {
  int index = 0;
  // Runs one index past the expected servers so that the end record at index 7 is looked at too.
  for (; index <= kServerCount; ++index) {
    const ServerRecord &record = table[index];
    // Only a record with all four fields null ends the table; one that is partly null is checked
    // and reported like any other.
    if (!record.className && !record.name && !record.activate &&
        !record.tagInfo)
      break;
    std::printf("server %d: %s %s\n", index,
                record.className ? record.className : "(null)",
                record.name ? record.name : "(null)");
    if (index == kServerCount) {
      fail("record after the seventh server", "the all-null end record",
           quoted(record.name));
      return;
    }
    const ExpectedServer &expected = kServers[index];
    const int before = failures;
    expectText("class name", QL_CLASS_COMMAND_SEQUENCE, record.className);
    expectText("server name", expected.name, record.name);
    checkTags(record.tagInfo, expected.menuTag);
    if (!record.activate) {
      fail("activation function", "a function", "null");
      continue;
    }
    // Only the activation of a record that is what it should be is run.
    if (failures != before) continue;
    // Everything except editBegin stays zero, so a session can only be begun through the counting
    // function.
    LWModCommand local = {};
    local.editBegin = countingEditBegin;
    globalLookups = 0;
    firstLookup.clear();
    sessionsBegun = 0;
    const int result = record.activate(0, emptyGlobal, &local, nullptr);
    std::printf("  activation without globals: %d (%d lookup(s))\n", result,
                globalLookups);
    if (result != 2)
      fail("activation result without globals", "2", std::to_string(result));
    if (globalLookups != 1 || firstLookup != LWMESSAGEFUNCS_GLOBAL)
      fail("globals asked for without globals",
           "\"" LWMESSAGEFUNCS_GLOBAL "\" only",
           std::to_string(globalLookups) + " lookup(s), first " +
               quoted(globalLookups ? firstLookup.c_str() : nullptr));
    if (sessionsBegun != 0)
      fail("sessions begun without globals", "0",
           std::to_string(sessionsBegun));
  }
  // Reached only through the break above, so a mismatch means the table ended early: a single
  // record followed by the null one gives expected 7, got 1.
  if (index != kServerCount)
    fail("servers before the all-null record", std::to_string(kServerCount),
         std::to_string(index));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: loadcheck MODULE\n");
    return 2;
  }
  HMODULE module = LoadLibraryW(widen(argv[1]).c_str());
  if (!module) {
    std::printf("FAIL: LoadLibraryW(%s): error %lu\n", argv[1],
                static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  std::printf("loaded %s\n", argv[1]);

  const FARPROC symbol = GetProcAddress(module, "_mod_descrip");
  if (!symbol) {
    std::printf("FAIL: GetProcAddress(_mod_descrip): error %lu\n",
                static_cast<unsigned long>(GetLastError()));
    FreeLibrary(module);
    return 1;
  }
  // The exported symbol is data, not a function, so the address found is that of the descriptor
  // itself and must not be called.
  const auto *descriptor = reinterpret_cast<const ModuleDescriptor *>(symbol);
  std::printf("descriptor: sync 0x%08x, version %u, machine 0x%x\n",
              descriptor->sysSync, descriptor->sysVersion,
              descriptor->sysMachine);
  if (descriptor->sysSync != QL_MODULE_SYNC_WORD)
    fail("synchronisation word", hex(QL_MODULE_SYNC_WORD),
         hex(descriptor->sysSync));
  if (descriptor->sysVersion != QL_MODULE_VERSION)
    fail("interface version", std::to_string(QL_MODULE_VERSION),
         std::to_string(descriptor->sysVersion));
  if (descriptor->sysMachine != QL_MODULE_MACHINE)
    fail("machine word", hex(QL_MODULE_MACHINE), hex(descriptor->sysMachine));

  // Neither function is called if one is missing, because shut-down needs the value that start-up
  // returns.
  if (!descriptor->startup || !descriptor->shutdown) {
    fail("start-up and shut-down", "two functions", "a null pointer");
  } else {
    void *value = descriptor->startup();
    std::printf("start-up: %llu\n", static_cast<unsigned long long>(
                                        reinterpret_cast<uintptr_t>(value)));
    if (reinterpret_cast<uintptr_t>(value) != 4)
      fail("start-up value", "4",
           std::to_string(reinterpret_cast<uintptr_t>(value)));
    descriptor->shutdown(value);
    std::printf("shut-down: returned\n");
  }

  if (!descriptor->serverTable)
    fail("server table", "a table", "null");
  else
    checkServers(descriptor->serverTable);

  // Must come after the last use of descriptor, whose tables, texts and functions lie in the
  // module's memory.
  if (!FreeLibrary(module)) {
    std::printf("FAIL: FreeLibrary: error %lu\n",
                static_cast<unsigned long>(GetLastError()));
    ++failures;
  } else {
    std::printf("unloaded\n");
  }
  std::printf("%s\n", failures ? "loadcheck: FAILED" : "loadcheck: ok");
  // Any number of failures becomes 1, which keeps the status distinct from the 2 of a usage error.
  return failures ? 1 : 0;
}
