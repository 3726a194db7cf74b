/*
 * Vets output paths by looking at the file system without changing it. Each output is first
 * checked alone and against all the inputs, then compared with the outputs before it in the list.
 * The first problem found throws InputError, so later outputs are not looked at.
 */
#include "simhost/output_paths.h"

#include <optional>
#include <system_error>

#include "simhost/errors.h"
#include "simhost/os.h"

namespace simhost {

namespace {

// A bare name such as `out.txt` has an empty parent path, which names no folder; "." stands for
// the current one, so the folder checks work on it.
std::filesystem::path folderOf(const std::filesystem::path &file) {
  std::filesystem::path folder = file.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// Two outputs are one file when both exist and are the same, or when
// neither does yet and both name the same entry of the same folder.
bool sameOutput(const std::filesystem::path &a,
                const std::filesystem::path &b) {
  const std::optional<os::FileIdentity> first = os::fileIdentity(a);
  const std::optional<os::FileIdentity> second = os::fileIdentity(b);
  if (first || second) return first && second && *first == *second;
  // With neither file there to identify, the folders are compared by identity, so `out.txt` and
  // `./out.txt` match. A missing folder has no identity and matches nothing.
  const std::optional<os::FileIdentity> folderA = os::fileIdentity(folderOf(a));
  const std::optional<os::FileIdentity> folderB = os::fileIdentity(folderOf(b));
  return folderA && folderB && *folderA == *folderB &&
         a.filename() == b.filename();
}

void checkOne(const NamedFile &output, const std::vector<NamedFile> &inputs) {
  const std::string name = output.role + " " + output.path.string();
  auto refuse = [&](const std::string &why) {
    throw InputError(name + ": " + why);
  };
  // This comes before the identity lookup, which follows links and would see only the file behind
  // one.
  const std::string kind = os::specialFileKind(output.path);
  if (kind == "a symbolic link")
    refuse(
        "is a symbolic link; writing would replace the link itself with a "
        "plain file: name the file it points to");
  if (!kind.empty())
    refuse("is " + kind +
           ", not a regular file; outputs are written to a temporary file "
           "and renamed over the target");
  // With an error code, is_directory returns false instead of throwing, so a failed lookup also
  // ends in the InputError below.
  std::error_code error;
  const std::filesystem::path folder = folderOf(output.path);
  if (!std::filesystem::is_directory(folder, error))
    refuse("the folder " + folder.string() + " does not exist");
  // An output that does not exist yet can be neither an input nor read-only, so both checks are
  // skipped.
  if (const std::optional<os::FileIdentity> identity =
          os::fileIdentity(output.path)) {
    for (const NamedFile &input : inputs) {
      const std::optional<os::FileIdentity> read = os::fileIdentity(input.path);
      if (read && *read == *identity)
        refuse("is the file " + input.path.string() + " that " + input.role +
               " reads; write the result to another file");
    }
    if (os::isReadOnly(output.path))
      refuse("the file is read-only; make it writable or choose another");
  }
}

}  // namespace

void checkOutputFiles(const std::vector<NamedFile> &outputs,
                      const std::vector<NamedFile> &inputs) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    checkOne(outputs[i], inputs);
    for (std::size_t j = 0; j < i; ++j)
      if (sameOutput(outputs[i].path, outputs[j].path))
        throw InputError(outputs[j].role + " and " + outputs[i].role +
                         " name the same file " + outputs[i].path.string());
  }
}

}  // namespace simhost
