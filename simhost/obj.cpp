#include "simhost/obj.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "simhost/errors.h"
#include "simhost/os.h"

namespace simhost {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A short, printable excerpt of a bad field for the error message.
std::string excerpt(const char *begin, const char *end) {
  const char *stop = begin;
  while (stop < end && !isBlank(*stop) && stop - begin < 32) ++stop;
  if (stop == begin) return "end of line";
  return "\"" + std::string(begin, stop) + "\"";
}

}  // namespace

ObjFile ObjFile::read(const std::filesystem::path &file) {
  std::FILE *stream = std::fopen(file.string().c_str(), "rb");
  if (!stream)
    throw InputError("cannot read " + file.string() + ": " +
                     std::strerror(errno));
  std::string content;
  char buffer[1 << 16];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
    content.append(buffer, got);
  bool failed = std::ferror(stream) != 0;
  int saved = errno;
  std::fclose(stream);
  if (failed)
    throw InputError("cannot read " + file.string() + ": " +
                     std::strerror(saved));
  return parse(std::move(content), file.string());
}

ObjFile ObjFile::parse(std::string content, const std::string &name) {
  ObjFile obj;
  obj.content_ = std::move(content);
  const char *const base = obj.content_.data();
  const char *const fileEnd = base + obj.content_.size();
  const char *line = base;
  // A byte-order mark belongs to no line's keyword.
  if (obj.content_.size() >= 3 && std::memcmp(base, "\xEF\xBB\xBF", 3) == 0)
    line += 3;
  std::size_t lineNumber = 0;
  while (line < fileEnd) {
    ++lineNumber;
    const char *newline = static_cast<const char *>(
        std::memchr(line, '\n', static_cast<std::size_t>(fileEnd - line)));
    const char *lineEnd = newline ? newline : fileEnd;
    const char *next = newline ? newline + 1 : fileEnd;
    if (lineEnd > line && lineEnd[-1] == '\r') --lineEnd;
    const char *p = line;
    while (p < lineEnd && isBlank(*p)) ++p;
    if (p < lineEnd && *p == 'v' && (p + 1 == lineEnd || isBlank(p[1]))) {
      ++p;
      Position position{};
      std::size_t fieldBegin = 0;
      for (int axis = 0; axis < 3; ++axis) {
        while (p < lineEnd && isBlank(*p)) ++p;
        if (axis == 0) fieldBegin = static_cast<std::size_t>(p - base);
        const char *number = p;
        if (number < lineEnd && *number == '+') ++number;
        auto parsed = std::from_chars(number, lineEnd, position[axis]);
        bool ok = parsed.ec == std::errc() &&
                  (parsed.ptr == lineEnd || isBlank(*parsed.ptr));
        if (!ok && parsed.ec == std::errc::result_out_of_range)
          throw InputError(name + ":" + std::to_string(lineNumber) +
                           ": coordinate " + excerpt(p, lineEnd) +
                           " is out of the range of a double");
        if (!ok)
          throw InputError(name + ":" + std::to_string(lineNumber) +
                           ": a v line needs three numbers; coordinate " +
                           std::to_string(axis + 1) + " is " +
                           excerpt(p, lineEnd));
        p = parsed.ptr;
      }
      obj.fields_.push_back(
          Coordinates{fieldBegin, static_cast<std::size_t>(p - base)});
      obj.positions_.push_back(position);
    }
    line = next;
  }
  return obj;
}

std::string ObjFile::render(const std::vector<Position> &finalPositions) const {
  std::string out;
  out.reserve(content_.size() + content_.size() / 8);
  std::size_t copied = 0;
  const std::size_t count = std::min(finalPositions.size(), fields_.size());
  for (std::size_t i = 0; i < count; ++i) {
    const Position &now = finalPositions[i];
    // Compared bit for bit: -0 replacing 0, or one NaN another, is a change.
    if (std::memcmp(now.data(), positions_[i].data(), sizeof now) == 0)
      continue;
    out.append(content_, copied, fields_[i].begin - copied);
    // The shortest text that reads back to the same double: exact, and 0.2
    // stays "0.2" rather than becoming 0.20000000000000001.
    char text[3 * 32];
    char *end = text;
    for (int axis = 0; axis < 3; ++axis) {
      if (axis) *end++ = ' ';
      end = std::to_chars(end, text + sizeof text, now[axis]).ptr;
    }
    out.append(text, static_cast<std::size_t>(end - text));
    copied = fields_[i].end;
  }
  out.append(content_, copied, std::string::npos);
  return out;
}

void ObjFile::write(const std::filesystem::path &target,
                    const std::vector<Position> &finalPositions) const {
  os::replaceFile(target, render(finalPositions));
}

}  // namespace simhost
