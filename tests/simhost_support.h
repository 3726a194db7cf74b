// Helpers shared by the simulated host's tests.
#ifndef QUORLINE_TESTS_SIMHOST_SUPPORT_H
#define QUORLINE_TESTS_SIMHOST_SUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "simhost/run.h"
#include "simhost/scenario.h"

namespace simhost_test {

inline std::filesystem::path fixture(const std::string &name) {
  return std::filesystem::path(QL_FIXTURE_DIR) / (name + ".p");
}

// Parses a scenario document (obj paths relative to the sources' examples)
// and runs it with a fixture module.
inline simhost::RunOutcome run(const nlohmann::json &doc,
                               const std::string &module = "probe") {
  simhost::Scenario scenario = simhost::parseScenario(
      doc, std::filesystem::path(QL_SOURCE_DIR) / "examples");
  return simhost::runScenario(scenario, fixture(module));
}

// The texts of one activation record's messages.
inline std::vector<std::string> messages(const nlohmann::json &record) {
  std::vector<std::string> texts;
  for (const auto &message : record.at("messages"))
    texts.push_back(message.at("text").get<std::string>());
  return texts;
}

// True when some violation of the record contains `part`.
inline bool hasViolation(const nlohmann::json &record,
                         const std::string &part) {
  for (const auto &text : record.at("violations"))
    if (text.get<std::string>().find(part) != std::string::npos) return true;
  return false;
}

// A fresh folder under the system's temporary directory, removed with the
// object.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string &name)
      : path_(std::filesystem::temp_directory_path() /
              ("quorline-" + name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  const std::filesystem::path &path() const { return path_; }
  std::filesystem::path operator/(const std::string &name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path &file,
                      const std::string &bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

inline std::string readFile(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  if (in)
    bytes << in.rdbuf();
  else
    ADD_FAILURE() << "cannot read " << file;
  return bytes.str();
}

}  // namespace simhost_test

#endif
