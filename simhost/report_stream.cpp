#include "simhost/report_stream.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "simhost/report.h"

namespace simhost {

namespace {

constexpr std::size_t kFlushAt = std::size_t{1} << 20;

// A double exactly as the JSON library writes it (shortest text that reads
// back, "1.0" for a whole number), or the report's text for a non-finite
// one.
void appendNumber(std::string &out, double number) {
  if (std::isnan(number)) {
    out += "\"nan\"";
  } else if (std::isinf(number)) {
    out += number > 0 ? "\"inf\"" : "\"-inf\"";
  } else {
    char buffer[64];
    char *end =
        nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, end);
  }
}

void appendInteger(std::string &out, std::uint64_t number) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

}  // namespace

ReportOutput::ReportOutput(const std::string &target) {
  if (target != "-") file_.emplace(target);
}

void ReportOutput::write(std::string_view bytes) {
  if (file_) {
    file_->write(bytes);
  } else {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  }
}

void ReportOutput::finish() {
  if (file_) {
    file_->commit();
  } else {
    std::fflush(stdout);
  }
}

ReportWriter::ReportWriter(ReportSink &sink, MovesDetail detail)
    : sink_(sink), detail_(detail) {
  buffer_.reserve(kFlushAt + 4096);
}

ReportWriter::~ReportWriter() = default;

void ReportWriter::flushIfFull() {
  if (buffer_.size() < kFlushAt) return;
  sink_.write(buffer_);
  buffer_.clear();
}

void ReportWriter::newline(std::size_t indent) {
  buffer_ += '\n';
  buffer_.append(indent, ' ');
}

void ReportWriter::member(std::size_t indent, const std::string &key) {
  newline(indent);
  buffer_ += nlohmann::json(key).dump();
  buffer_ += ": ";
}

// A value the library writes, its lines moved in to where it sits. Text in
// the library's output holds no raw line feed (they are escaped), so every
// one it writes starts a line.
void ReportWriter::value(const nlohmann::json &json, std::size_t indent) {
  const std::string text =
      json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::size_t start = 0;
  for (;;) {
    const std::size_t newlineAt = text.find('\n', start);
    if (newlineAt == std::string::npos) {
      buffer_.append(text, start, std::string::npos);
      break;
    }
    buffer_.append(text, start, newlineAt - start);
    newline(indent);
    start = newlineAt + 1;
  }
}

void ReportWriter::beginVariants(int exitCode) {
  buffer_ += "{";
  member(2, "exitCode");
  appendInteger(buffer_, static_cast<std::uint64_t>(exitCode));
  buffer_ += ",";
  member(2, "variants");
  buffer_ += "[";
  inVariants_ = true;
  firstVariant_ = true;
}

void ReportWriter::endVariants() {
  if (firstVariant_) {
    buffer_ += "]";
  } else {
    newline(2);
    buffer_ += "]";
  }
  newline(0);
  buffer_ += "}";
  inVariants_ = false;
}

void ReportWriter::beginRun() {
  if (inVariants_) {
    if (!firstVariant_) buffer_ += ",";
    firstVariant_ = false;
    runIndent_ = 4;
    newline(runIndent_);
  } else {
    runIndent_ = 0;
  }
  buffer_ += "{";
  member(runIndent_ + 2, "activations");
  buffer_ += "[";
  firstActivation_ = true;
}

void ReportWriter::activation(const ActivationRecord &record,
                              const ActivationFacts &facts) {
  const std::size_t at = runIndent_ + 4;
  if (!firstActivation_) buffer_ += ",";
  firstActivation_ = false;
  newline(at);
  buffer_ += "{";
  // Every key but the moves as the library writes it; its objects keep
  // their keys in order, as the report does.
  const nlohmann::json json = activationJson(record, false);
  bool first = true;
  for (auto it = json.begin(); it != json.end(); ++it) {
    if (it.key() == "moves" && detail_ == MovesDetail::kNone) continue;
    if (!first) buffer_ += ",";
    first = false;
    member(at + 2, it.key());
    if (it.key() == "moves")
      moves(record, facts, at + 2);
    else
      value(it.value(), at + 2);
  }
  newline(at);
  buffer_ += "}";
  flushIfFull();
}

void ReportWriter::moves(const ActivationRecord &record,
                         const ActivationFacts &facts, std::size_t indent) {
  if (detail_ == MovesDetail::kSummary) {
    value({{"count", record.moves.size()},
           {"points", facts.moved},
           {"changed", facts.changed},
           {"largest", numberJson(facts.largestMove)},
           {"mean", numberJson(facts.meanMove)}},
          indent);
    return;
  }
  if (record.moves.empty()) {
    buffer_ += "[]";
    return;
  }
  buffer_ += "[";
  bool first = true;
  for (const MoveRecord &move : record.moves) {
    if (!first) buffer_ += ",";
    first = false;
    newline(indent + 2);
    buffer_ += "{";
    newline(indent + 4);
    buffer_ += "\"index\": ";
    appendInteger(buffer_, move.index);
    buffer_ += ",";
    newline(indent + 4);
    buffer_ += "\"layer\": \"";
    buffer_ += setName(move.set);
    buffer_ += "\",";
    newline(indent + 4);
    buffer_ += "\"to\": [";
    for (std::size_t axis = 0; axis < 3; ++axis) {
      if (axis > 0) buffer_ += ",";
      newline(indent + 6);
      appendNumber(buffer_, move.to[axis]);
    }
    newline(indent + 4);
    buffer_ += "]";
    newline(indent + 2);
    buffer_ += "}";
    flushIfFull();
  }
  newline(indent);
  buffer_ += "]";
}

void ReportWriter::positions(const std::vector<Position> &list,
                             std::size_t indent) {
  if (list.empty()) {
    buffer_ += "[]";
    return;
  }
  buffer_ += "[";
  bool first = true;
  for (const Position &position : list) {
    if (!first) buffer_ += ",";
    first = false;
    newline(indent + 2);
    buffer_ += "[";
    for (std::size_t axis = 0; axis < 3; ++axis) {
      if (axis > 0) buffer_ += ",";
      newline(indent + 4);
      appendNumber(buffer_, position[axis]);
    }
    newline(indent + 2);
    buffer_ += "]";
    flushIfFull();
  }
  newline(indent);
  buffer_ += "]";
}

void ReportWriter::selection(const Scene &scene, std::size_t indent) {
  buffer_ += "{";
  const std::pair<const char *, const PointSet *> sets[] = {
      {"background", &scene.background}, {"foreground", &scene.foreground}};
  bool firstSet = true;
  for (const auto &entry : sets) {
    if (!firstSet) buffer_ += ",";
    firstSet = false;
    member(indent + 2, entry.first);
    const PointSet &set = *entry.second;
    bool first = true;
    for (std::size_t i = 0; i < set.size(); ++i) {
      if (!set.selected[i]) continue;
      buffer_ += first ? "[" : ",";
      first = false;
      newline(indent + 4);
      appendInteger(buffer_, i);
      flushIfFull();
    }
    if (first) {
      buffer_ += "[]";
    } else {
      newline(indent + 2);
      buffer_ += "]";
    }
  }
  newline(indent);
  buffer_ += "}";
}

void ReportWriter::endRun(const Scene &finalScene, int exitCode,
                          const nlohmann::json &extraKeys) {
  if (firstActivation_) {
    buffer_ += "]";
  } else {
    newline(runIndent_ + 2);
    buffer_ += "]";
  }
  const std::size_t at = runIndent_ + 2;
  // The run's other keys in the order the library keeps an object's.
  std::vector<std::pair<std::string, std::function<void()>>> keys;
  keys.emplace_back("background",
                    [&] { positions(finalScene.background.positions, at); });
  keys.emplace_back("exitCode", [&] {
    appendInteger(buffer_, static_cast<std::uint64_t>(exitCode));
  });
  keys.emplace_back("foreground",
                    [&] { positions(finalScene.foreground.positions, at); });
  keys.emplace_back("selected", [&] { selection(finalScene, at); });
  for (auto it = extraKeys.begin(); it != extraKeys.end(); ++it) {
    const nlohmann::json *extra = &it.value();
    keys.emplace_back(it.key(), [this, extra, at] { value(*extra, at); });
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) {
    return a.first < b.first;
  });
  for (const auto &entry : keys) {
    buffer_ += ",";
    member(at, entry.first);
    entry.second();
  }
  newline(runIndent_);
  buffer_ += "}";
  flushIfFull();
}

void ReportWriter::finish() {
  buffer_ += "\n";
  sink_.write(buffer_);
  buffer_.clear();
}

void writeVariantRuns(ReportWriter &writer,
                      const std::vector<VariantRecords> &runs, int exitCode) {
  writer.beginVariants(exitCode);
  for (const VariantRecords &run : runs) {
    const RunRecords &records = run.records;
    writer.beginRun();
    for (std::size_t at = 0; at < records.activations.size(); ++at)
      writer.activation(records.activations[at], records.facts[at]);
    writer.endRun(
        records.finalScene, records.exitCode,
        {{"host", run.variant->hostKeys}, {"name", run.variant->name}});
  }
  writer.endVariants();
}

}  // namespace simhost
