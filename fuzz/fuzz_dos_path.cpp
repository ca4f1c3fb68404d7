// Fuzz target: DOS path names resolved to host paths, the way every record
// loader opens its files. A resolved path must be a plain host path inside
// the drive it names (or, for a relative name, inside the drive the current
// directory lies in), every directory on the way must exist, and a last
// name that is not there must not have an entry of another letter case.
//
// Input: which current directory (inside drive C, inside drive D which lies
// within C, or drive C's root), then the DOS path.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_path.h"
#include "platform/settings/host_settings.h"
#include "test_support.h"

namespace {

using fuzz::Check;
namespace fs = std::filesystem;

// The host tree: drive C at <scratch>/c, drive D at <scratch>/c/NEST, a
// file beside drive C that no DOS path may reach.
struct Tree {
  test_support::ScratchDir scratch;
  std::string c;
  std::string d;

  Tree() {
    c = fs::canonical(scratch.path()).string() + "/c";
    d = c + "/NEST";
    for (const char* name : {"c/PCE/USERS.DAT", "c/pce/other", "c/Work/Deep/FILE.TXT",
                             "c/NEST/IN_D.TXT", "c/Mixed", "OUTSIDE.TXT"})
      scratch.Write(name, "x");
    fs::create_directories(c + "/Work/EMPTY");
    HostSettings settings;
    settings.drive_roots[2] = c;
    settings.drive_roots[3] = d;
    UseHostSettings(settings);
  }
};

bool Within(const std::string& path, const std::string& root) {
  return path == root || path.starts_with(root + "/");
}

std::vector<std::string> Names(const std::string& path) {
  std::vector<std::string> names;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char ch) {
      return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch;
    };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WriteSeedsIfAsked({
      std::string{0} + "C:\\PCE\\USERS.DAT",
      std::string{0} + "..\\..\\..\\..\\OUTSIDE.TXT",
      std::string{1} + "..\\..\\IN_D.TXT",
      std::string{2} + "d:/../nest/./in_d.txt",
      std::string{1} + "\\work\\deep\\..\\EMPTY\\NEW.TXT",
      std::string{0} + "mixed\\x",
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Tree tree;
  fuzz::Input in{data, size};
  const std::uint8_t where = in.Byte() % 3;
  const std::string cwd = where == 0 ? tree.c + "/Work/Deep" : where == 1 ? tree.d : tree.c;
  if (chdir(cwd.c_str()) != 0) __builtin_trap();
  const std::string dos_path = in.Rest();

  std::string host;
  const std::uint16_t result = ResolveDosPath(dos_path, host);
  Check(result == kDosOk || result == kDosPathNotFound, "a path resolves or is not found");
  if (result != kDosOk) return 0;

  Check(host.front() == '/', "a resolved path is absolute");
  const std::vector<std::string> names = Names(host);
  for (const std::string& name : names)
    Check(!name.empty() && name != "." && name != "..", "a resolved path has plain names only");

  const char letter = dos_path.empty() ? 0 : static_cast<char>(dos_path[0] & ~0x20);
  const bool has_drive =
      dos_path.size() >= 2 && dos_path[1] == ':' && letter >= 'A' && letter <= 'Z';
  const bool from_root = !dos_path.empty() && (dos_path[0] == '\\' || dos_path[0] == '/');
  if (has_drive) {
    Check(letter == 'C' || letter == 'D', "only the mapped drives resolve");
    Check(Within(host, letter == 'C' ? tree.c : tree.d), "a path stays within its drive");
  } else if (from_root) {
    Check(Within(host, tree.c), "a path from the root stays within drive C");
  } else {
    // The deepest drive the current directory lies in.
    const std::string& floor = where == 1 ? tree.d : tree.c;
    Check(Within(host, floor), "a relative name stays within the current directory's drive");
  }

  // Every name on the way exists (where one is a file, the open that
  // follows fails with path not found); a last name that does not exist has
  // no entry of another letter case beside it.
  std::string prefix;
  std::error_code error;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    prefix += "/" + names[i];
    Check(fs::exists(fs::symlink_status(prefix, error)), "every name on the way exists");
  }
  if (!names.empty() && !fs::exists(fs::symlink_status(host, error))) {
    for (const auto& entry : fs::directory_iterator(prefix.empty() ? "/" : prefix, error)) {
      Check(!SameIgnoringCase(entry.path().filename().string(), names.back()),
            "a name matches an entry of another letter case");
    }
  }
  return 0;
}
