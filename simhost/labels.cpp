// Label decoding with the system's converters. The text is cut into
// characters by the encoding's lead-byte rules and each character goes
// through the converter on its own, so that a byte which does not decode
// costs only itself and both systems escape exactly the same bytes.
#include "simhost/labels.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace simhost {

namespace {

// How many bytes the character starting with `lead` takes; 0 when no
// character can start with it.
size_t characterLength(unsigned char lead, LabelEncoding encoding) {
  if (encoding == LabelEncoding::kCp932) {
    bool doubleByte =
        (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
    return doubleByte ? 2 : 1;
  }
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// One converter for the length of a decodeLabel call.
class Converter {
 public:
#ifdef _WIN32
  explicit Converter(LabelEncoding encoding) : encoding_(encoding) {}
#else
  explicit Converter(LabelEncoding encoding)
      : handle_(iconv_open(
            "UTF-8", encoding == LabelEncoding::kCp932 ? "CP932" : "UTF-8")) {}
#endif
  ~Converter() {
#ifndef _WIN32
    if (handle_ != reinterpret_cast<iconv_t>(-1)) iconv_close(handle_);
#endif
  }
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;

  // The UTF-8 form of one whole character, or false when the bytes are not
  // one valid character of the encoding.
  bool convert(const char *bytes, size_t length, std::string *out) {
#ifdef _WIN32
    UINT codePage = encoding_ == LabelEncoding::kCp932 ? 932 : CP_UTF8;
    wchar_t wide[8];
    int wideLength = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes,
                                         static_cast<int>(length), wide, 8);
    if (wideLength <= 0) return false;
    char utf8[32];
    int utf8Length = WideCharToMultiByte(CP_UTF8, 0, wide, wideLength, utf8,
                                         sizeof utf8, nullptr, nullptr);
    if (utf8Length <= 0) return false;
    out->assign(utf8, static_cast<size_t>(utf8Length));
    return true;
#else
    if (handle_ == reinterpret_cast<iconv_t>(-1)) return false;
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    char utf8[32];
    char *in = const_cast<char *>(bytes);
    size_t inLeft = length;
    char *outPos = utf8;
    size_t outLeft = sizeof utf8;
    if (iconv(handle_, &in, &inLeft, &outPos, &outLeft) ==
            static_cast<size_t>(-1) ||
        inLeft != 0)
      return false;
    out->assign(utf8, static_cast<size_t>(outPos - utf8));
    return true;
#endif
  }

 private:
#ifdef _WIN32
  LabelEncoding encoding_;
#else
  iconv_t handle_;
#endif
};

// The C1 controls, in their UTF-8 form.
bool isC1Control(const std::string &utf8) {
  return utf8.size() == 2 && static_cast<unsigned char>(utf8[0]) == 0xC2 &&
         static_cast<unsigned char>(utf8[1]) <= 0x9F;
}

void appendEscapes(const char *bytes, size_t length, std::string *text) {
  for (size_t i = 0; i < length; ++i) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X",
                  static_cast<unsigned char>(bytes[i]));
    *text += escape;
  }
}

}  // namespace

LabelEncoding labelEncoding(unsigned hostBuild) {
  return hostBuild >= 1540 && hostBuild <= 2518 ? LabelEncoding::kUtf8
                                                : LabelEncoding::kCp932;
}

std::string decodeLabel(const std::string &bytes, LabelEncoding encoding) {
  Converter converter(encoding);
  std::string text;
  std::string character;
  size_t at = 0;
  while (at < bytes.size()) {
    const char *start = bytes.data() + at;
    size_t length =
        characterLength(static_cast<unsigned char>(*start), encoding);
    if (length == 0 || length > bytes.size() - at ||
        !converter.convert(start, length, &character)) {
      appendEscapes(start, 1, &text);
      ++at;
      continue;
    }
    if (isC1Control(character))
      appendEscapes(start, length, &text);
    else if (character == "\\")
      text += "\\\\";
    else
      text += character;
    at += length;
  }
  return text;
}

std::string decodeLabel(const std::string &bytes, unsigned hostBuild) {
  return decodeLabel(bytes, labelEncoding(hostBuild));
}

}  // namespace simhost
