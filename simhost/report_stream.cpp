#include "simhost/report_stream.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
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

// A line feed and `indent` spaces.
std::string lineStart(std::size_t indent) {
  return "\n" + std::string(indent, ' ');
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

// A line feed and the next line's indentation, in one copy.
void ReportWriter::newline(std::size_t indent) {
  static const std::string kLines = "\n" + std::string(256, ' ');
  if (indent < kLines.size()) {
    buffer_.append(kLines, 0, indent + 1);
  } else {
    buffer_ += '\n';
    buffer_.append(indent, ' ');
  }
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

// Formats items 0 to count - 1 in order, `formatOne(i, text)` appending
// item i (with the comma before it when i > 0). Most of a large report is
// such lists and most of their time is the shortest-digit conversion of
// doubles: a few threads each format a run of items, and the runs are
// written in order.
template <typename FormatOne>
void ReportWriter::formatMany(std::size_t count, const FormatOne &formatOne) {
  constexpr std::size_t kRun = std::size_t{1} << 14;
  const unsigned threads =
      std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  if (threads == 1 || count < 2 * kRun) {
    for (std::size_t i = 0; i < count; ++i) {
      formatOne(i, buffer_);
      flushIfFull();
    }
    return;
  }
  sink_.write(buffer_);
  buffer_.clear();
  std::vector<std::string> texts(threads);
  for (std::size_t start = 0; start < count; start += kRun * threads) {
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      const std::size_t begin = start + t * kRun;
      if (begin >= count) break;
      const std::size_t end = std::min(count, begin + kRun);
      workers.emplace_back([&texts, &formatOne, t, begin, end] {
        std::string &text = texts[t];
        text.clear();
        for (std::size_t i = begin; i < end; ++i) formatOne(i, text);
      });
    }
    for (std::thread &worker : workers) worker.join();
    for (std::size_t t = 0; t < workers.size(); ++t) sink_.write(texts[t]);
  }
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
  const std::string open =
      lineStart(indent + 2) + "{" + lineStart(indent + 4) + "\"index\": ";
  const std::string layer = "," + lineStart(indent + 4) + "\"layer\": \"";
  const std::string to =
      "\"," + lineStart(indent + 4) + "\"to\": [" + lineStart(indent + 6);
  const std::string between = "," + lineStart(indent + 6);
  const std::string close =
      lineStart(indent + 4) + "]" + lineStart(indent + 2) + "}";
  formatMany(record.moves.size(), [&](std::size_t i, std::string &out) {
    const MoveRecord &move = record.moves[i];
    if (i > 0) out += ",";
    out += open;
    appendInteger(out, move.index);
    out += layer;
    out += setName(move.set);
    out += to;
    appendNumber(out, move.to[0]);
    out += between;
    appendNumber(out, move.to[1]);
    out += between;
    appendNumber(out, move.to[2]);
    out += close;
  });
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
  const std::string open = lineStart(indent + 2) + "[" + lineStart(indent + 4);
  const std::string between = "," + lineStart(indent + 4);
  const std::string close = lineStart(indent + 2) + "]";
  formatMany(list.size(), [&](std::size_t i, std::string &out) {
    const Position &position = list[i];
    if (i > 0) out += ",";
    out += open;
    appendNumber(out, position[0]);
    out += between;
    appendNumber(out, position[1]);
    out += between;
    appendNumber(out, position[2]);
    out += close;
  });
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
