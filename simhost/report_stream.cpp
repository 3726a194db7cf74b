/*
 * Lays out the report by hand in a buffer that is passed to the sink as it fills, matching the
 * library's two-space layout and sorted keys. Calls must nest: beginRun, activation for each
 * record, endRun, with beginVariants and endVariants around several runs. finish() comes last,
 * because it hands over what the buffer still holds. The first... flags decide where commas go and
 * whether a list closes as "[]". Long lists of moves and positions go through formatMany, which
 * can bypass the buffer and write the texts of several threads in order.
 */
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

// A threshold, not a limit: the size is tested after an item or an activation is appended, so the
// buffer may grow past it.
constexpr std::size_t kFlushAt = std::size_t{1} << 20;

// Room enough for any double's text (at most 24 bytes) or integer's.
constexpr std::size_t kNumberRoom = 32;

// A double exactly as the JSON library writes it (shortest text that reads
// back, "1.0" for a whole number), or the report's text for a non-finite
// one. `at` has kNumberRoom bytes.
char *putNumber(char *at, double number) {
  // The lengths count the quotes: 5 characters for "nan" and "inf", 6 for "-inf". No terminating
  // zero is written, so callers rely on the returned end.
  if (std::isnan(number)) return std::copy_n("\"nan\"", 5, at);
  if (std::isinf(number))
    return number > 0 ? std::copy_n("\"inf\"", 5, at)
                      : std::copy_n("\"-inf\"", 6, at);
  // This function is in the library's internal namespace, not its public interface. It is used
  // because dump() formats doubles with it; check the text still agrees when the library is
  // upgraded.
  return nlohmann::detail::to_chars(at, at + kNumberRoom, number);
}

char *putInteger(char *at, std::uint64_t number) {
  // The largest 64-bit number has 20 digits, so kNumberRoom suffices and the error code needs no
  // look.
  return std::to_chars(at, at + kNumberRoom, number).ptr;
}

// Checks no bounds: the caller's room for an item must already include the length of `text`.
char *put(char *at, const std::string &text) {
  return std::copy(text.begin(), text.end(), at);
}

void appendInteger(std::string &out, std::uint64_t number) {
  char buffer[kNumberRoom];
  out.append(buffer, putInteger(buffer, number));
}

// A line feed and `indent` spaces.
std::string lineStart(std::size_t indent) {
  return "\n" + std::string(indent, ' ');
}

}  // namespace

ReportOutput::ReportOutput(const std::string &target) {
  // For "-" file_ stays empty, and that is how write() and finish() know to use standard output.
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
  // The extra 4096 bytes let a small overshoot of the threshold fit without a new allocation.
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
  // kLines is 257 characters long, so indents up to 256 are one copy: an indent of 4 takes 5
  // characters, the line feed and 4 spaces.
  if (indent < kLines.size()) {
    buffer_.append(kLines, 0, indent + 1);
  } else {
    buffer_ += '\n';
    buffer_.append(indent, ' ');
  }
}

void ReportWriter::member(std::size_t indent, const std::string &key) {
  newline(indent);
  // The library writes the key, so quotes and escapes come out as they would in its own output.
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
    // What follows the line feed keeps its own relative indent. An object with one key, placed at
    // indent 6, has the key at 8 spaces and its closing brace at 6.
    newline(indent);
    start = newlineAt + 1;
  }
}

// "exitCode" sorts before "variants", so the combined code must be known before the first run is
// written.
void ReportWriter::beginVariants(int exitCode) {
  buffer_ += "{";
  member(2, "exitCode");
  // Needs a code of zero or more: the cast would turn -1 into a 20-digit number.
  appendInteger(buffer_, static_cast<std::uint64_t>(exitCode));
  buffer_ += ",";
  member(2, "variants");
  buffer_ += "[";
  inVariants_ = true;
  firstVariant_ = true;
}

void ReportWriter::endVariants() {
  // An empty list closes on the same line as "[]", the way the library writes one.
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
    // The "variants" key sits at indent 2, so the elements of its list sit at 4. A run on its own
    // is the outermost object and starts at 0 with no line feed before it.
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
  // Two levels below the run's brace: its keys are at +2 and the elements of "activations" at +4.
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
    // Skipped before the comma is written, so leaving the key out leaves no stray separator.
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

// Formats items 0 to count - 1 in order, `formatOne(i, at)` writing item i
// (with the comma before it when i > 0) at `at`, at most `itemRoom` bytes,
// and returning its end. Most of a large report is such lists and most of
// their time is the shortest-digit text of doubles: a few threads each
// format a run of items, and the runs are written in order.
template <typename FormatOne>
void ReportWriter::formatMany(std::size_t count, std::size_t itemRoom,
                              const FormatOne &formatOne) {
  constexpr std::size_t kRun = std::size_t{1} << 14;
  // hardware_concurrency() may return 0 when the number is unknown; the inner max turns that into
  // one thread.
  const unsigned threads =
      std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  // Fewer than 32768 items would not fill two runs, so they are formatted here one by one through
  // the buffer.
  if (threads == 1 || count < 2 * kRun) {
    std::vector<char> item(itemRoom);
    for (std::size_t i = 0; i < count; ++i) {
      buffer_.append(item.data(), formatOne(i, item.data()));
      flushIfFull();
    }
    return;
  }
  // The runs below go straight to the sink, so the text already buffered, such as the list's
  // opening bracket, has to go out first.
  sink_.write(buffer_);
  buffer_.clear();
  std::vector<std::vector<char>> texts(threads,
                                       std::vector<char>(kRun * itemRoom));
  std::vector<std::size_t> lengths(threads, 0);
  // One round covers up to kRun items per thread. With 4 threads, 100000 items take two rounds:
  // 65536 items, then runs starting at 65536, 81920 and 98304, the last with 1696 items. The
  // fourth start, 114688, is past the end and gets no worker.
  for (std::size_t start = 0; start < count; start += kRun * threads) {
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      const std::size_t begin = start + t * kRun;
      if (begin >= count) break;
      const std::size_t end = std::min(count, begin + kRun);
      // A worker writes only texts[t] and lengths[t] of its own t, so no lock is needed as long as
      // formatOne just reads shared data. `t`, `begin` and `end` are copied because they change or
      // end while the worker runs.
      workers.emplace_back([&texts, &lengths, &formatOne, t, begin, end] {
        char *const first = texts[t].data();
        char *at = first;
        for (std::size_t i = begin; i < end; ++i) at = formatOne(i, at);
        lengths[t] = static_cast<std::size_t>(at - first);
      });
    }
    for (std::thread &worker : workers) worker.join();
    // Goes by the workers started, not by `threads`: in a short last round the remaining buffers
    // still hold text of the round before.
    for (std::size_t t = 0; t < workers.size(); ++t)
      sink_.write(std::string_view(texts[t].data(), lengths[t]));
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
  // The fixed text between the numbers is built once per list. The keys stand in the library's
  // sorted order: index, layer, to.
  const std::string open =
      lineStart(indent + 2) + "{" + lineStart(indent + 4) + "\"index\": ";
  const std::string layer = "," + lineStart(indent + 4) + "\"layer\": \"";
  const std::string to =
      "\"," + lineStart(indent + 4) + "\"to\": [" + lineStart(indent + 6);
  const std::string between = "," + lineStart(indent + 6);
  const std::string close =
      lineStart(indent + 4) + "]" + lineStart(indent + 2) + "}";
  // The order must match the 0 and 1 chosen in the lambda. The names are copied between the quotes
  // without escaping.
  const std::string names[] = {setName(SetKind::kForeground),
                               setName(SetKind::kBackground)};
  // Upper bound for one move: the comma, the fixed pieces (`between` twice), the longer layer
  // name, and four numbers, the index and three coordinates. A piece added to the lambda must be
  // added here too, or the writes run past the buffer.
  const std::size_t room = 1 + open.size() + layer.size() + to.size() +
                           2 * between.size() + close.size() +
                           std::max(names[0].size(), names[1].size()) +
                           4 * kNumberRoom;
  formatMany(record.moves.size(), room, [&](std::size_t i, char *at) {
    const MoveRecord &move = record.moves[i];
    if (i > 0) *at++ = ',';
    at = put(at, open);
    at = putInteger(at, move.index);
    at = put(at, layer);
    at = put(at, names[move.set == SetKind::kForeground ? 0 : 1]);
    at = put(at, to);
    at = putNumber(at, move.to[0]);
    at = put(at, between);
    at = putNumber(at, move.to[1]);
    at = put(at, between);
    at = putNumber(at, move.to[2]);
    return put(at, close);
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
  // The same bound as for a move, but with three numbers and no names; it has to follow the lambda
  // below.
  const std::size_t room =
      1 + open.size() + 2 * between.size() + close.size() + 3 * kNumberRoom;
  formatMany(list.size(), room, [&](std::size_t i, char *at) {
    const Position &position = list[i];
    if (i > 0) *at++ = ',';
    at = put(at, open);
    at = putNumber(at, position[0]);
    at = put(at, between);
    at = putNumber(at, position[1]);
    at = put(at, between);
    at = putNumber(at, position[2]);
    return put(at, close);
  });
  newline(indent);
  buffer_ += "]";
}

void ReportWriter::selection(const Scene &scene, std::size_t indent) {
  buffer_ += "{";
  // Background comes first because the keys must be in sorted order.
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
      // The bracket opens at the first selected point, so a set without one falls through to "[]"
      // below.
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
  // The writers are stored as functions so that they can be sorted by key before anything is
  // written. They run before this method returns, so capturing its parameters by reference holds.
  keys.emplace_back("background",
                    [&] { positions(finalScene.background.positions, at); });
  keys.emplace_back("exitCode", [&] {
    appendInteger(buffer_, static_cast<std::uint64_t>(exitCode));
  });
  keys.emplace_back("foreground",
                    [&] { positions(finalScene.foreground.positions, at); });
  keys.emplace_back("selected", [&] { selection(finalScene, at); });
  for (auto it = extraKeys.begin(); it != extraKeys.end(); ++it) {
    // Points at the value itself, because `it` moves on before the stored function runs.
    const nlohmann::json *extra = &it.value();
    keys.emplace_back(it.key(), [this, extra, at] { value(*extra, at); });
  }
  // With "host" and "name" as extras the order becomes background, exitCode, foreground, host,
  // name, selected. "activations" is already written, so an extra key has to sort after it.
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

// Pairs activations[i] with facts[i], so the records must come from runs without an observer,
// which keep both lists whole. The variants that the records point to must still exist.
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
