/*
 * Lists a module's exported names by parsing its bytes, without loading it. exportedNames reads
 * the whole file into a Bytes, picks the ELF or the PE reader by the first bytes, then sorts the
 * names. Both readers follow offsets found in the file itself, so they fetch everything through
 * Bytes, which throws InputError when an offset leads outside.
 */
#include "simhost/exports.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "simhost/errors.h"

namespace simhost {

namespace {

// Little-endian reads at an offset, checked against the file's size: a
// malformed file is an error, never a read past the buffer.
class Bytes {
 public:
  Bytes(std::vector<unsigned char> data, std::string name)
      : data_(std::move(data)), name_(std::move(name)) {}

  std::uint64_t read(std::uint64_t offset, unsigned width) const {
    // The offset is tested first so that the subtraction cannot wrap, and offset + width is never
    // formed, as it could overflow. In a 10-byte file, 4 bytes at offset 8 fail because 4 > 2.
    if (offset > data_.size() || width > data_.size() - offset)
      throw InputError(name_ + ": truncated or malformed file");
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i)
      value |= static_cast<std::uint64_t>(data_[offset + i]) << (8 * i);
    return value;
  }
  std::string text(std::uint64_t offset) const {
    std::string result;
    for (std::uint64_t at = offset;; ++at) {
      // A string has to end in a zero byte inside the file; running into the end is an error, not
      // a shorter name.
      if (at >= data_.size())
        throw InputError(name_ + ": truncated or malformed file");
      if (data_[at] == 0) return result;
      result += static_cast<char>(data_[at]);
    }
  }
  std::size_t size() const { return data_.size(); }

 private:
  std::vector<unsigned char> data_;
  std::string name_;
};

std::vector<std::string> elfExports(const Bytes &file) {
  if (file.read(4, 1) != 2 || file.read(5, 1) != 1)
    throw InputError("only 64-bit little-endian ELF files are read");
  const std::uint64_t sections = file.read(0x28, 8);
  const std::uint64_t entrySize = file.read(0x3A, 2);
  const std::uint64_t count = file.read(0x3C, 2);
  std::vector<std::string> names;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t header = sections + i * entrySize;
    const std::uint64_t kDynamicSymbols = 11;
    if (file.read(header + 4, 4) != kDynamicSymbols) continue;
    const std::uint64_t offset = file.read(header + 0x18, 8);
    const std::uint64_t size = file.read(header + 0x20, 8);
    const std::uint64_t link = file.read(header + 0x28, 4);
    const std::uint64_t symbolSize = file.read(header + 0x38, 8);
    // The symbol table's link is the index of the section holding its strings, and 0x18 in that
    // section's header is where they start in the file.
    const std::uint64_t strings =
        file.read(sections + link * entrySize + 0x18, 8);
    // A zero entry size would keep the loop below from ever advancing.
    if (symbolSize == 0) continue;
    for (std::uint64_t at = offset; at + symbolSize <= offset + size;
         at += symbolSize) {
      const std::uint64_t info = file.read(at + 4, 1);
      const std::uint64_t sectionIndex = file.read(at + 6, 2);
      // The binding is the upper half of the byte: 0x12 gives 1, a global symbol.
      const std::uint64_t binding = info >> 4;
      const bool global = binding == 1 || binding == 2;  // global or weak
      if (!global || sectionIndex == 0) continue;        // undefined
      names.push_back(file.text(strings + file.read(at, 4)));
    }
  }
  return names;
}

std::vector<std::string> peExports(const Bytes &file) {
  const std::uint64_t pe = file.read(0x3C, 4);
  if (file.read(pe, 4) != 0x00004550u) throw InputError("not a PE file");
  const std::uint64_t sectionCount = file.read(pe + 6, 2);
  const std::uint64_t optionalSize = file.read(pe + 20, 2);
  const std::uint64_t optional = pe + 24;
  const bool plus = file.read(optional, 2) == 0x20B;
  // The data directories follow the fixed part of the optional header, which is 112 bytes long in
  // PE32+ and 96 in PE32. The first directory is the export table.
  const std::uint64_t directories = optional + (plus ? 112 : 96);
  const std::uint64_t exportRva = file.read(directories, 4);
  // A module without an export table has no names, which is not an error.
  if (exportRva == 0) return {};
  const std::uint64_t sectionTable = optional + optionalSize;
  // Addresses in a PE file are relative to the loaded image, so each is turned into a file offset
  // through the section that contains it. With a section at address 0x2000 and raw offset 0x600,
  // 0x2010 becomes 0x610.
  auto fileOffset = [&](std::uint64_t rva) -> std::uint64_t {
    for (std::uint64_t i = 0; i < sectionCount; ++i) {
      const std::uint64_t s = sectionTable + i * 40;
      const std::uint64_t virtualSize = file.read(s + 8, 4);
      const std::uint64_t address = file.read(s + 12, 4);
      const std::uint64_t rawSize = file.read(s + 16, 4);
      const std::uint64_t raw = file.read(s + 20, 4);
      if (rva >= address && rva < address + std::max(virtualSize, rawSize))
        return rva - address + raw;
    }
    throw InputError("an export table outside every section");
  };
  const std::uint64_t directory = fileOffset(exportRva);
  const std::uint64_t nameCount = file.read(directory + 24, 4);
  const std::uint64_t namesAt = fileOffset(file.read(directory + 32, 4));
  std::vector<std::string> names;
  // The table holds 4-byte addresses of the names, not the names, so each entry needs its own
  // conversion.
  for (std::uint64_t i = 0; i < nameCount; ++i)
    names.push_back(file.text(fileOffset(file.read(namesAt + 4 * i, 4))));
  return names;
}

}  // namespace

std::vector<std::string> exportedNames(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError(path.string() + ": cannot be read");
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  Bytes file(std::move(data), path.string());
  std::vector<std::string> names;
  try {
    // The size is tested first so that a tiny file is reported as neither format rather than as
    // truncated. Read as little-endian, the bytes 7F 45 4C 46 give 0x464C457F.
    if (file.size() >= 4 && file.read(0, 4) == 0x464C457Fu)
      names = elfExports(file);
    else if (file.size() >= 2 && file.read(0, 2) == 0x5A4Du)
      names = peExports(file);
    else
      throw InputError("neither an ELF nor a PE file");
  } catch (const InputError &error) {
    throw InputError(path.string() + ": " + error.what());
  }
  // unique removes only neighbouring duplicates, so the sort has to come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace simhost
