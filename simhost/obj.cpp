#include "simhost/obj.h"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/huge_pages.h"
#include "simhost/errors.h"
#include "simhost/os.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace simhost {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Bit for bit: -0 replacing 0, or one NaN another, is a change.
bool sameBits(const Position &a, const Position &b) {
  std::uint64_t x[3];
  std::uint64_t y[3];
  std::memcpy(x, a.data(), sizeof x);
  std::memcpy(y, b.data(), sizeof y);
  return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2])) == 0;
}

// File content quoted in a message, with every byte that a terminal would
// act on (NUL, CR, escape sequences) or that is not plain ASCII shown as an
// escape, so that the message reads as it was written.
std::string escaped(const char *begin, const char *end) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char *p = begin; p < end; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    switch (byte) {
      case '\0':
        out += "\\0";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte >= 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

// A short excerpt of a bad field for the error message.
std::string excerpt(const char *begin, const char *end) {
  constexpr std::ptrdiff_t kShown = 32;
  const char *stop = begin;
  while (stop < end && !isBlank(*stop)) ++stop;
  if (stop == begin) return "end of line";
  if (stop - begin <= kShown) return "\"" + escaped(begin, stop) + "\"";
  return "\"" + escaped(begin, begin + kShown) + "\"...";
}

std::string at(const std::string &name, std::size_t lineNumber) {
  return name + ":" + std::to_string(lineNumber) + ": ";
}

std::string tooLong(const std::string &name, std::size_t lineNumber) {
  return at(name, lineNumber) + "the line is longer than " +
         std::to_string(ObjFile::kMaxLineBytes) +
         " bytes, the most a line may hold; is this a mesh file?";
}

// Text in another encoding than UTF-8 holds its letters in two or four bytes
// each: none of its lines would read as a `v` line, and the mesh would look
// empty. Its byte-order mark says so.
void refuseWideText(std::string_view text, const std::string &name) {
  struct Mark {
    const char *bytes;
    std::size_t size;
    const char *encoding;
  };
  // The four-byte marks first: UTF-32 little-endian begins like UTF-16's.
  static const Mark kMarks[] = {
      {"\xFF\xFE\x00\x00", 4, "UTF-32 (little-endian)"},
      {"\x00\x00\xFE\xFF", 4, "UTF-32 (big-endian)"},
      {"\xFF\xFE", 2, "UTF-16 (little-endian)"},
      {"\xFE\xFF", 2, "UTF-16 (big-endian)"},
  };
  for (const Mark &mark : kMarks)
    if (text.size() >= mark.size &&
        std::memcmp(text.data(), mark.bytes, mark.size) == 0)
      throw InputError(name + ": the file is " + mark.encoding +
                       " text (its byte-order mark says so); save it as "
                       "UTF-8 or ASCII text");
}

// The coordinate field at `begin` (a line's text up to `end`): an optional
// sign, then a decimal number (digits with an optional point, an optional
// exponent) or one of the texts "inf", "infinity", "nan", "nan(...)" in any
// case, ended by a blank or the line's end. Returns the field's end, or
// null for anything else; `outOfRange` is set for a number that a double
// cannot hold (beyond its largest value, or so small that it would read as
// 0).
const char *readCoordinate(const char *begin, const char *end, double &value,
                           bool &outOfRange) {
  outOfRange = false;
  const char *p = begin;
  // The number reader takes a minus sign itself but no plus sign; one sign
  // only.
  if (p < end && *p == '+') {
    ++p;
    if (p < end && (*p == '-' || *p == '+')) return nullptr;
  }
  const fast_float::from_chars_result parsed =
      fast_float::from_chars(p, end, value);
  if (parsed.ec != std::errc() || (parsed.ptr != end && !isBlank(*parsed.ptr)))
    return nullptr;
  if (std::isinf(value)) {
    const char *digits = p + (*p == '-');
    outOfRange = *digits != 'i' && *digits != 'I';
  } else if (value == 0) {
    // Any non-zero digit before the exponent: the number underflowed.
    for (const char *q = p; q < parsed.ptr && *q != 'e' && *q != 'E'; ++q)
      if (*q >= '1' && *q <= '9') outOfRange = true;
  }
  return outOfRange ? nullptr : parsed.ptr;
}

// The progress line of one read or write.
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  ProgressLine(const ObjProgress &options, std::string what, double total)
      : options_(options),
        what_(std::move(what)),
        total_(total > 0 ? total : 1),
        start_(Clock::now()),
        nextShow_(start_ + seconds(options.delaySeconds)) {}
  ~ProgressLine() {
    // Cut short (an error is on its way): the message starts on a line of
    // its own.
    if (shown_) std::fputc('\n', options_.stream);
  }
  ProgressLine(const ProgressLine &) = delete;
  ProgressLine &operator=(const ProgressLine &) = delete;

  // Cheap enough to call for every piece of a file.
  void update(double done) {
    if (!options_.stream) return;
    const Clock::time_point now = Clock::now();
    if (now < nextShow_) return;
    show(done, now);
    nextShow_ = now + std::chrono::milliseconds(100);
  }

  void finish() {
    if (!options_.stream) return;
    const Clock::time_point now = Clock::now();
    if (!shown_ && now < nextShow_) return;
    show(total_, now);
    std::fputc('\n', options_.stream);
    std::fflush(options_.stream);
    shown_ = false;
  }

 private:
  static Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(s));
  }

  void show(double done, Clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const int percent =
        static_cast<int>(std::min(100.0, 100.0 * done / total_));
    std::fprintf(options_.stream, "\r%s: %3d %% (%.1f s)", what_.c_str(),
                 percent, elapsed);
    std::fflush(options_.stream);
    shown_ = true;
  }

  ObjProgress options_;
  std::string what_;
  double total_;
  Clock::time_point start_;
  Clock::time_point nextShow_;
  bool shown_ = false;
};

// How much of a file is read before its lines are parsed: little enough to
// be parsed while it is still in the cache.
constexpr std::size_t kReadPiece = std::size_t{256} << 10;
// How much of a mapped file is parsed between looks at the clock.
constexpr std::size_t kMappedPiece = std::size_t{4} << 20;

// What a file that is not a regular file is, for the message refusing it.
std::string kindOf(const std::filesystem::path &file) {
  std::error_code error;
  switch (std::filesystem::status(file, error).type()) {
    case std::filesystem::file_type::directory:
      return "it is a folder, not a regular file";
    case std::filesystem::file_type::fifo:
      return "it is a pipe (FIFO), not a regular file";
    case std::filesystem::file_type::socket:
      return "it is a socket, not a regular file";
    case std::filesystem::file_type::block:
    case std::filesystem::file_type::character:
      return "it is a device, not a regular file";
    default:
      return "not a regular file";
  }
}

// An open file that is closed on every path.
class InputFile {
 public:
  explicit InputFile(const std::filesystem::path &file) : name_(file.string()) {
#if defined(_WIN32)
    // Windows has no FIFOs to block on; devices (NUL, CON) and folders are
    // told apart before opening.
    if (std::error_code error; std::filesystem::exists(file, error) &&
                               !std::filesystem::is_regular_file(file, error))
      notRegular(file);
    stream_ = _wfopen(file.wstring().c_str(), L"rb");
    if (!stream_) fail();
    // Device names (NUL, CON, COM1) open a device whatever folder and
    // extension they come with.
    const auto handle =
        reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_)));
    if (GetFileType(handle) != FILE_TYPE_DISK) notRegular(file);
    if (_fseeki64(stream_, 0, SEEK_END) != 0) fail();
    const long long end = _ftelli64(stream_);
    if (end < 0 || _fseeki64(stream_, 0, SEEK_SET) != 0) fail();
    size_ = static_cast<std::size_t>(end);
#else
    // Not blocking: opening a FIFO would wait for a writer.
    fd_ = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) fail();
    struct stat status {};
    if (::fstat(fd_, &status) != 0) fail();
    if (!S_ISREG(status.st_mode)) notRegular(file);
    size_ = static_cast<std::size_t>(status.st_size);
#endif
  }
  ~InputFile() { close(); }
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;

  // The size the file had when opened.
  std::size_t size() const { return size_; }

#if !defined(_WIN32)
  int descriptor() const { return fd_; }
  // The descriptor, which the caller now closes.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
#endif

  // Up to `count` bytes; 0 at the end of the file.
  std::size_t readSome(char *into, std::size_t count) {
#if defined(_WIN32)
    const std::size_t got = std::fread(into, 1, count, stream_);
    if (got == 0 && std::ferror(stream_)) fail();
    return got;
#else
    for (;;) {
      const ssize_t got = ::read(fd_, into, count);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) fail();
    }
#endif
  }

  [[noreturn]] void fail() {
    const int saved = errno;
    close();
    throw InputError("cannot read " + name_ + ": " + std::strerror(saved));
  }

 private:
  // Also on the constructor's failures, for which no destructor runs.
  void close() {
#if defined(_WIN32)
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
#else
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
#endif
  }

  [[noreturn]] void notRegular(const std::filesystem::path &file) {
    close();
    throw InputError("cannot read " + name_ + ": " + kindOf(file));
  }

  std::string name_;
  std::size_t size_ = 0;
#if defined(_WIN32)
  std::FILE *stream_ = nullptr;
#else
  int fd_ = -1;
#endif
};

std::unique_ptr<char[]> allocateText(std::size_t bytes,
                                     const std::string &name) {
  try {
    // Not zeroed: every byte is read into.
    std::unique_ptr<char[]> block(new char[bytes ? bytes : 1]);
    ql::adviseHugePages(block.get(), bytes);
    return block;
  } catch (const std::bad_alloc &) {
    throw InputError("cannot read " + name + ": " + std::to_string(bytes) +
                     " bytes do not fit in memory");
  }
}

}  // namespace

ObjProgress ObjProgress::terminal() {
  ObjProgress progress;
  if (os::isTerminal(stderr)) progress.stream = stderr;
  return progress;
}

// A file mapped for reading, with what it looked like when it was mapped.
struct ObjFile::MappedFile {
#if !defined(_WIN32)
  MappedFile(void *address_, std::size_t bytes_, int fd_, std::string name_)
      : address(address_), bytes(bytes_), fd(fd_), name(std::move(name_)) {
    ::fstat(fd, &status);
  }
  ~MappedFile() {
    ::munmap(address, bytes);
    ::close(fd);
  }
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;

  bool unchanged() const {
    struct stat now {};
    return ::fstat(fd, &now) == 0 && now.st_size == status.st_size &&
           now.st_mtim.tv_sec == status.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == status.st_mtim.tv_nsec;
  }

  void *address;
  std::size_t bytes;
  int fd;
  std::string name;
  struct stat status {};
#else
  bool unchanged() const { return true; }
  std::string name;
#endif
};

ObjFile::ObjFile() = default;
ObjFile::~ObjFile() = default;
ObjFile::ObjFile(ObjFile &&) noexcept = default;
ObjFile &ObjFile::operator=(ObjFile &&) noexcept = default;

void ObjFile::checkUnchanged(const std::string &target) const {
  if (mapped_ && !mapped_->unchanged())
    throw InputError("cannot write " + target + ": " + mapped_->name +
                     " was changed while the command ran; run it again on "
                     "the file as it is now");
}

// Finds the points in an ObjFile's bytes as they arrive: each call takes
// the whole lines read so far, and the last line once the file has ended.
class ObjFile::Parser {
 public:
  Parser(ObjFile &obj, std::string name, std::size_t expectedBytes)
      : obj_(obj), name_(std::move(name)) {
    // A `v` line takes at least eight bytes with its line end ("v 0 0 0\n"):
    // room for that many points is reserved but only touched where filled,
    // so the arrays never move while they grow.
    const std::size_t most = expectedBytes / 8 + 1;
    obj_.fieldBegins_.reserve(most);
    obj_.positions_.reserve(most);
    ql::adviseHugePages(obj_.fieldBegins_.data(), most * sizeof(std::size_t));
    ql::adviseHugePages(obj_.positions_.data(), most * sizeof(Position));
  }

  // Parses the lines in the first `available` bytes not parsed yet; with
  // `atEnd`, the last one too, which has no line end.
  void advance(std::size_t available, bool atEnd) {
    const char *const base = obj_.data_;
    if (!started_) {
      if (available < 4 && !atEnd) return;
      refuseWideText({base, available}, name_);
      // A UTF-8 byte-order mark belongs to no line's keyword.
      if (available >= 3 && std::memcmp(base, "\xEF\xBB\xBF", 3) == 0)
        next_ = 3;
      started_ = true;
    }
    const char *const textEnd = base + available;
    const char *line = base + next_;
    while (line < textEnd) {
      // Looked for no further than a line may reach.
      const std::size_t reach =
          std::min(static_cast<std::size_t>(textEnd - line), kMaxLineBytes + 2);
      const char *newline =
          static_cast<const char *>(std::memchr(line, '\n', reach));
      if (!newline && reach > kMaxLineBytes + 1)
        throw InputError(tooLong(name_, lineNumber_ + 1));
      if (!newline && !atEnd) break;
      ++lineNumber_;
      const char *lineEnd = newline ? newline : textEnd;
      // The limit is on the line's own bytes, a CR before its LF aside.
      const std::size_t length = static_cast<std::size_t>(lineEnd - line);
      if (length > kMaxLineBytes &&
          (length > kMaxLineBytes + 1 || lineEnd[-1] != '\r'))
        throw InputError(tooLong(name_, lineNumber_));
      parseLine(base, line, lineEnd);
      line = newline ? newline + 1 : textEnd;
    }
    next_ = static_cast<std::size_t>(line - base);
    // A line still open this long is refused without reading the rest.
    if (available - next_ > kMaxLineBytes + 1)
      throw InputError(tooLong(name_, lineNumber_ + 1));
  }

 private:
  void parseLine(const char *base, const char *line, const char *lineEnd) {
    // CR LF ends a line as LF does; the CR is no part of the last field and
    // is written back as it was.
    if (lineEnd > line && lineEnd[-1] == '\r') --lineEnd;
    const char *p = line;
    while (p < lineEnd && isBlank(*p)) ++p;
    if (p == lineEnd || *p != 'v' || (p + 1 != lineEnd && !isBlank(p[1])))
      return;
    ++p;
    Position position{};
    std::size_t fieldBegin = 0;
    for (int axis = 0; axis < 3; ++axis) {
      while (p < lineEnd && isBlank(*p)) ++p;
      if (axis == 0) fieldBegin = static_cast<std::size_t>(p - base);
      bool outOfRange = false;
      const char *fieldEnd =
          readCoordinate(p, lineEnd, position[axis], outOfRange);
      if (!fieldEnd) {
        if (outOfRange)
          throw InputError(at(name_, lineNumber_) + "coordinate " +
                           excerpt(p, lineEnd) +
                           " is out of the range of a double");
        throw InputError(at(name_, lineNumber_) +
                         "a v line needs three numbers; coordinate " +
                         std::to_string(axis + 1) + " is " +
                         excerpt(p, lineEnd));
      }
      p = fieldEnd;
    }
    obj_.fieldBegins_.push_back(fieldBegin);
    obj_.positions_.push_back(position);
  }

  ObjFile &obj_;
  std::string name_;
  bool started_ = false;
  std::size_t next_ = 0;  // the first byte not parsed yet
  std::size_t lineNumber_ = 0;
};

ObjFile ObjFile::read(const std::filesystem::path &file,
                      const ObjProgress &progress) {
  const std::string name = file.string();
  InputFile input(file);
  ObjFile obj;
  std::size_t capacity = input.size();
  ProgressLine line(progress, "reading " + name, static_cast<double>(capacity));
#if !defined(_WIN32)
  // Mapped, the text is the system's cached copy of the file: no copy of
  // it is made, and pages are read as the parse reaches them.
  void *address = capacity > 0 ? ::mmap(nullptr, capacity, PROT_READ,
                                        MAP_PRIVATE, input.descriptor(), 0)
                               : MAP_FAILED;
  if (address != MAP_FAILED) {
    ::madvise(address, capacity, MADV_SEQUENTIAL);
    obj.mapped_ =
        std::make_unique<MappedFile>(address, capacity, input.release(), name);
    obj.data_ = static_cast<const char *>(address);
    obj.size_ = capacity;
    Parser parser(obj, name, capacity);
    for (std::size_t done = 0; done < capacity;) {
      done = std::min(capacity, done + kMappedPiece);
      parser.advance(done, false);
      line.update(static_cast<double>(done));
    }
    parser.advance(capacity, true);
    line.finish();
    return obj;
  }
  // Not mappable (an empty file, some file systems): read into memory.
#endif
  obj.bytes_ = allocateText(capacity, name);
  obj.data_ = obj.bytes_.get();
  Parser parser(obj, name, capacity);
  std::size_t size = 0;
  for (;;) {
    if (size == capacity) {
      // The file grew since it was opened: take what it has now.
      char probe;
      if (input.readSome(&probe, 1) == 0) break;
      const std::size_t grown =
          capacity + capacity / 2 + (std::size_t{1} << 16);
      std::unique_ptr<char[]> bigger = allocateText(grown, name);
      std::memcpy(bigger.get(), obj.bytes_.get(), size);
      bigger[size++] = probe;
      obj.bytes_ = std::move(bigger);
      obj.data_ = obj.bytes_.get();
      capacity = grown;
      continue;
    }
    // Parsed while still in the cache, a piece at a time.
    const std::size_t piece = std::min(capacity - size, kReadPiece);
    const std::size_t got = input.readSome(obj.bytes_.get() + size, piece);
    if (got == 0) break;
    size += got;
    parser.advance(size, false);
    line.update(static_cast<double>(size));
  }
  parser.advance(size, true);
  obj.size_ = size;
  line.finish();
  return obj;
}

ObjFile ObjFile::parse(std::string content, const std::string &name) {
  ObjFile obj;
  obj.size_ = content.size();
  obj.bytes_ = allocateText(obj.size_, name);
  obj.data_ = obj.bytes_.get();
  std::memcpy(obj.bytes_.get(), content.data(), obj.size_);
  Parser(obj, name, obj.size_).advance(obj.size_, true);
  return obj;
}

// Hands out the new text a piece at a time: long runs of kept bytes straight
// from the file's text, the rewritten lines through a buffer of its own.
class ObjFile::Renderer {
 public:
  Renderer(const ObjFile &obj, const std::vector<Position> &finalPositions)
      : obj_(obj),
        finalPositions_(finalPositions),
        count_(std::min(finalPositions.size(), obj.fieldBegins_.size())),
        buffer_(new char[kBufferBytes]) {}

  // The next piece; empty at the end.
  std::string_view next() {
    const std::string_view text = obj_.text();
    used_ = 0;
    while (point_ < count_) {
      const Position &now = finalPositions_[point_];
      if (sameBits(now, obj_.positions_[point_])) {
        ++point_;
        continue;
      }
      const std::size_t begin = obj_.fieldBegins_[point_];
      const std::size_t kept = begin - copied_;
      if (kept > kDirectBytes) {
        // A long run of kept bytes goes out as it is, after what the buffer
        // holds.
        if (used_ > 0) return {buffer_.get(), used_};
        copied_ = begin;
        return text.substr(begin - kept, kept);
      }
      if (kBufferBytes - used_ < kept + kLineBytes)
        return {buffer_.get(), used_};
      std::memcpy(buffer_.get() + used_, text.data() + copied_, kept);
      used_ += kept;
      // The shortest text that reads back to the same double: exact, and
      // 0.2 stays "0.2" rather than becoming 0.20000000000000001.
      char *out = buffer_.get() + used_;
      char *const limit = buffer_.get() + kBufferBytes;
      for (int axis = 0; axis < 3; ++axis) {
        if (axis) *out++ = ' ';
        out = std::to_chars(out, limit, now[axis]).ptr;
      }
      used_ = static_cast<std::size_t>(out - buffer_.get());
      copied_ = fieldsEnd(text, begin);
      ++point_;
    }
    if (used_ > 0) return {buffer_.get(), used_};
    const std::string_view rest = text.substr(copied_);
    copied_ = text.size();
    return rest;
  }

  // One past the third coordinate field of the point whose fields begin at
  // `begin`: the parse made sure there are three, blanks between them, and
  // no line-end byte in them.
  static std::size_t fieldsEnd(std::string_view text, std::size_t begin) {
    auto inField = [](char c) { return !isBlank(c) && c != '\n' && c != '\r'; };
    std::size_t at = begin;
    for (int field = 0; field < 3; ++field) {
      while (at < text.size() && isBlank(text[at])) ++at;
      while (at < text.size() && inField(text[at])) ++at;
    }
    return at;
  }

  // How far through the old text the pieces handed out so far have come.
  std::size_t position() const { return copied_; }

 private:
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
  static constexpr std::size_t kDirectBytes = std::size_t{1} << 14;
  // Room for three coordinates of at most 24 characters and two blanks.
  static constexpr std::size_t kLineBytes = 3 * 32;

  const ObjFile &obj_;
  const std::vector<Position> &finalPositions_;
  const std::size_t count_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  std::size_t point_ = 0;
  std::size_t copied_ = 0;
};

std::string ObjFile::render(const std::vector<Position> &finalPositions) const {
  checkUnchanged("the new text");
  std::string out;
  out.reserve(size_ + size_ / 8);
  Renderer renderer(*this, finalPositions);
  for (std::string_view piece = renderer.next(); !piece.empty();
       piece = renderer.next())
    out.append(piece);
  return out;
}

void ObjFile::write(const std::filesystem::path &target,
                    const std::vector<Position> &finalPositions,
                    const ObjProgress &progress) const {
  checkUnchanged(target.string());
  Renderer renderer(*this, finalPositions);
  ProgressLine shown(progress, "writing " + target.string(),
                     static_cast<double>(size_));
  os::replaceFile(target, [&] {
    shown.update(static_cast<double>(renderer.position()));
    return renderer.next();
  });
  shown.finish();
}

}  // namespace simhost
