// libFuzzer target: the scenario reader on any bytes, read from a file as
// the host reads one. It must end in a scenario or in an InputError whose
// message begins with the file's name, and never crash, leak or take
// another exception. Its JSON reading must agree with the JSON library's
// on the same text: a syntax error exactly when the library finds one,
// at the line and column where the library stops; a number too large for
// a double is an InputError naming it (and its key path, inside a list or
// an object); nesting deeper than 100 levels one saying so. A scenario it
// returns holds every activation and, per variant, one expectation per
// activation.
//
// Layers may name OBJ files: the target runs in a folder of its own that
// holds copies of the bundled example meshes, and skips any input that
// names a file outside it, so that the machine's files are never read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "simhost/errors.h"
#include "simhost/scenario.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path makeFolder() {
  std::error_code error;
  // One folder per process: fuzzing jobs may run side by side.
  const fs::path folder =
      fs::temp_directory_path(error) /
      ("quorline-scenario-fuzz-" + std::to_string(std::random_device()()));
  fs::create_directories(folder, error);
  // The meshes that the example scenarios name, so that those seeds read.
  for (const auto &entry : fs::directory_iterator(QL_FUZZ_MESH_DIR, error))
    if (entry.path().extension() == ".obj")
      fs::copy_file(entry.path(), folder / entry.path().filename(),
                    fs::copy_options::overwrite_existing, error);
  return folder;
}

struct Folder {
  fs::path path = makeFolder();
  ~Folder() {
    std::error_code error;
    fs::remove_all(path, error);
  }
};

const fs::path &folder() {
  static const Folder made;
  return made.path;
}

// Whether every "obj" text in the document names a file inside the
// target's folder: relative, with no step up.
bool staysInFolder(const json &doc) {
  std::vector<const json *> pending{&doc};
  while (!pending.empty()) {
    const json *value = pending.back();
    pending.pop_back();
    if (value->is_object()) {
      for (auto it = value->begin(); it != value->end(); ++it) {
        if (it.key() == "obj" && it.value().is_string()) {
          const std::string &name = it.value().get_ref<const std::string &>();
          if (name.empty() || name[0] == '/' || name[0] == '\\' ||
              name.find(':') != std::string::npos ||
              name.find("..") != std::string::npos)
            return false;
        }
        pending.push_back(&it.value());
      }
    } else if (value->is_array()) {
      for (const json &item : *value) pending.push_back(&item);
    }
  }
  return true;
}

// How deeply lists and objects nest in the text, outside strings.
std::size_t nesting(const std::string &text) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// "LINE:COL" of a byte offset of the text, both from 1.
std::string place(const std::string &text, std::size_t byte) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return std::to_string(line) + ":" + std::to_string(column);
}

[[noreturn]] void fail(const std::string &text, const std::string &what) {
  std::fprintf(stderr, "scenario reader: %s\n--- input (%zu bytes):\n",
               what.c_str(), text.size());
  for (unsigned char c : text.substr(0, 2000)) {
    if ((c >= 0x20 && c < 0x7F && c != '\\') || c == '\n')
      std::fputc(c, stderr);
    else
      std::fprintf(stderr, "\\x%02x", c);
  }
  std::fprintf(stderr, "%s\n", text.size() > 2000 ? "..." : "");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);

  // What the JSON library makes of the text.
  bool syntaxError = false;
  bool outOfRange = false;
  std::string syntaxPlace;
  try {
    const json doc = json::parse(text);
    if (!staysInFolder(doc)) return 0;
  } catch (const json::parse_error &error) {
    syntaxError = true;
    syntaxPlace = place(text, error.byte > 0 ? error.byte - 1 : 0);
  } catch (const json::out_of_range &) {
    outOfRange = true;  // a number too large for a double
  }
  // Deeper nesting is refused before anything is built, whatever follows;
  // a number too large for a double is an input error that names it.
  const bool tooDeep = nesting(text) > 100;

  const fs::path file = folder() / "input.json";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) fail(text, "cannot write " + file.string());
  }

  simhost::Scenario scenario;
  try {
    scenario = simhost::loadScenarioFile(file);
  } catch (const simhost::InputError &error) {
    const std::string message = error.what();
    const std::string prefix = file.string() + ":";
    if (message.compare(0, prefix.size(), prefix) != 0 ||
        message.size() <= prefix.size() + 1)
      fail(text,
           "an error that does not begin with the file's name: " + message);
    if (tooDeep) {
      if (message.find(": nested deeper than 100 levels") == std::string::npos)
        fail(text, "nesting past the limit not reported as such: " + message);
      return 0;
    }
    // Where "FILE:LINE:COLUMN" ends; the key path that may follow is the
    // input's own text (a key may read ": not valid JSON: " itself).
    const std::size_t placeEnd =
        message.find_first_not_of("0123456789:", prefix.size());
    // A syntax error reads "FILE:LINE:COLUMN: not valid JSON: ...".
    const bool saysInvalid =
        placeEnd != std::string::npos && placeEnd > prefix.size() &&
        message.compare(placeEnd - 1, 18, ": not valid JSON: ") == 0;
    if (outOfRange) {
      const std::string says = " is too large for a double";
      // The number's words end the message, after any key path.
      const std::size_t number = message.rfind(": the number ");
      if (number == std::string::npos || saysInvalid ||
          message.compare(message.size() - says.size(), says.size(), says) != 0)
        fail(text, "a number too large not reported as such: " + message);
      // Inside a list or an object the key path stands before the number.
      std::size_t first = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
      first = text.find_first_not_of(" \t\r\n", first);
      const bool nested = first != std::string::npos &&
                          (text[first] == '[' || text[first] == '{');
      if (nested && (placeEnd == std::string::npos || number <= placeEnd))
        fail(text, "a number too large without its key path: " + message);
      return 0;
    }
    if (saysInvalid != syntaxError)
      fail(text, syntaxError ? "invalid JSON not reported as such: " + message
                             : "valid JSON reported as invalid: " + message);
    if (syntaxError && message.compare(prefix.size(), syntaxPlace.size() + 1,
                                       syntaxPlace + ":") != 0)
      fail(text, "a syntax error placed elsewhere than " + syntaxPlace + ": " +
                     message);
    return 0;
  } catch (const json::out_of_range &error) {
    fail(text,
         std::string("the JSON library's exception escaped: ") + error.what());
  } catch (const std::exception &error) {
    fail(text,
         std::string("an exception other than InputError: ") + error.what());
  }
  if (syntaxError) fail(text, "invalid JSON read as a scenario");
  if (tooDeep) fail(text, "nesting past the limit read as a scenario");
  if (outOfRange) fail(text, "a number too large read as a scenario");
  const json doc = json::parse(text);
  if (scenario.activations.size() != doc.at("activations").size())
    fail(text, "activations lost or added");
  for (const simhost::Variant &variant : scenario.variants)
    if (variant.activationExpect.size() != scenario.activations.size())
      fail(text, "a variant without one expectation per activation");
  if (scenario.scene.foreground.layers.empty())
    fail(text, "a scene without a foreground layer");
  return 0;
}
