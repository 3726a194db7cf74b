// The report written as the run goes: each activation's record is written
// when it ends and then let go, so a long or large run never holds its
// whole report. At full detail the bytes are those of
// reportText(reportJson(run)) followed by a line feed.
#ifndef QUORLINE_SIMHOST_REPORT_STREAM_H
#define QUORLINE_SIMHOST_REPORT_STREAM_H

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "simhost/facts.h"
#include "simhost/os.h"
#include "simhost/recorder.h"
#include "simhost/run.h"
#include "simhost/scene.h"

namespace simhost {

// How much of the moves a report shows: nothing, their counts and
// distances, or every pntMove.
enum class MovesDetail { kNone, kSummary, kAll };

// Where report text goes.
class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual void write(std::string_view bytes) = 0;
};

// A report file (through a temporary file, created at once, and a rename
// at finish()) or, for "-", standard output.
class ReportOutput : public ReportSink {
 public:
  explicit ReportOutput(const std::string &target);
  void write(std::string_view bytes) override;
  // Everything written is in place: the file renamed over its target, or
  // standard output flushed.
  void finish();

 private:
  std::optional<os::ReplacingFile> file_;
};

// Text kept in memory, for tests.
class ReportString : public ReportSink {
 public:
  void write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

class ReportWriter {
 public:
  ReportWriter(ReportSink &sink, MovesDetail detail);
  ~ReportWriter();
  ReportWriter(const ReportWriter &) = delete;
  ReportWriter &operator=(const ReportWriter &) = delete;

  // One run: {"activations": [...], "background", "exitCode",
  // "foreground", "selected"}, and in a variant also its `extraKeys`
  // ("host", "name").
  void beginRun();
  void activation(const ActivationRecord &record, const ActivationFacts &facts);
  void endRun(const Scene &finalScene, int exitCode,
              const nlohmann::json &extraKeys = nlohmann::json::object());

  // Several runs: {"exitCode": worst, "variants": [run, ...]}, each run
  // between beginRun and endRun.
  void beginVariants(int exitCode);
  void endVariants();

  // The last line feed; every byte handed to the sink.
  void finish();

 private:
  void flushIfFull();
  template <typename FormatOne>
  void formatMany(std::size_t count, std::size_t itemRoom,
                  const FormatOne &formatOne);
  void newline(std::size_t indent);
  void member(std::size_t indent, const std::string &key);
  void value(const nlohmann::json &value, std::size_t indent);
  void moves(const ActivationRecord &record, const ActivationFacts &facts,
             std::size_t indent);
  void positions(const std::vector<Position> &list, std::size_t indent);
  void selection(const Scene &scene, std::size_t indent);

  ReportSink &sink_;
  MovesDetail detail_;
  std::string buffer_;
  std::size_t runIndent_ = 0;  // where the current run's braces are
  bool inVariants_ = false;
  bool firstVariant_ = true;
  bool firstActivation_ = true;
};

// The whole report of a scenario's variants from their records, between
// writer.beginVariants and writer.endVariants.
void writeVariantRuns(ReportWriter &writer,
                      const std::vector<VariantRecords> &runs, int exitCode);

}  // namespace simhost

#endif
