// Shared parts of the fuzz targets: the emulated PC's start-up, the invariant
// check that names what broke, a reader of the fuzzer's bytes, the seed
// inputs a target writes when tools/run_fuzz.sh asks for them, and the
// mutation of record inputs within the records' layout.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "platform/settings/host_settings.h"
#include "record_inputs.h"
#include "test_support.h"

// libFuzzer's own mutation of a byte range, for the custom mutators.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace fuzz {

// The emulated PC of a target, brought up once per process: drive C is a
// scratch directory (below TMPDIR, a tmpfs when tools/run_fuzz.sh runs the
// target), the screen is off. The host's current directory stays as it is,
// so that libFuzzer's relative paths keep working.
inline const test_support::ScratchDir& DriveC() {
  static const test_support::ScratchDir drive_c;  // removed when the process ends
  static const bool started = [] {
    HostSettings settings;
    settings.drive_roots[2] = drive_c.path();
    settings.screen = ScreenPresentation::kOff;
    StartEmulatedPc(settings);
    return true;
  }();
  (void)started;
  return drive_c;
}

// The record files of an input, put on drive C and read back with plain
// system calls: each input writes them again, and the streams and the
// directory walks of the tests' helpers would cost more than the loaders.
// A file the last input left is written over and cut to size: making and
// removing files each input would cost more, most of all with several
// targets on one file system.
inline void PutFile(const std::string& path, const std::vector<iovec>& pieces) {
  std::size_t size = 0;
  for (const iovec& piece : pieces) size += piece.iov_len;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 ||
      pwritev(fd, pieces.data(), static_cast<int>(pieces.size()), 0) !=
          static_cast<ssize_t>(size) ||
      ftruncate(fd, static_cast<off_t>(size)) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
  close(fd);
}
inline void PutFile(const std::string& path, const std::string& bytes) {
  PutFile(path, {iovec{const_cast<char*>(bytes.data()), bytes.size()}});
}

// The file's bytes; none when it is missing or not a file.
inline std::string FileBytes(const std::string& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
      bytes.clear();
  }
  if (fd >= 0) close(fd);
  return bytes;
}

// A directory below drive C, made if missing; its path ends in '/'.
inline std::string Directory(const test_support::ScratchDir& drive_c, const std::string& name) {
  const std::string path = drive_c.path() + "/" + name;
  mkdir(path.c_str(), 0755);
  return path + "/";
}

// Whether the path names a file or a directory.
inline bool Present(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Removes a file or an empty directory, if there is one.
inline void RemoveEntry(const std::string& path) {
  if (unlink(path.c_str()) != 0) rmdir(path.c_str());
}

// A broken invariant: says which one on standard error, then stops the run
// so that libFuzzer keeps the input.
inline void Check(bool condition, const char* invariant) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", invariant);
  std::fflush(stderr);
  __builtin_trap();
}

// The fuzzer's bytes, taken from the front; past the end every byte is 0.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  bool Done() const { return at >= size; }
  std::uint8_t Byte() { return at < size ? data[at++] : 0; }
  std::uint16_t Word() {
    const std::uint8_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }
  // Up to n of the bytes that are left.
  std::string Bytes(std::size_t n) {
    if (n > size - at) n = size - at;
    std::string bytes(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return bytes;
  }
  std::string Rest() { return Bytes(size - at); }
};

// With MOSSGATE_FUZZ_SEEDS naming a directory, the target writes its seed
// inputs there as files and ends; otherwise this does nothing. Called from
// LLVMFuzzerInitialize, before the first input.
inline void WriteSeedsIfAsked(const std::vector<std::string>& seeds) {
  const char* dir = std::getenv("MOSSGATE_FUZZ_SEEDS");
  if (dir == nullptr || *dir == '\0') return;
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = std::string(dir) + "/seed-" + std::to_string(i);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(seeds[i].data(), 1, seeds[i].size(), f) != seeds[i].size()) {
      std::fprintf(stderr, "cannot write the seed %s\n", path.c_str());
      _exit(1);
    }
    std::fclose(f);
  }
  _exit(0);
}

// A field of a record: a counted string (its room holds the length byte
// and the characters) or a little-endian number of `size` bytes.
struct Field {
  std::size_t offset;
  std::size_t size;
  bool text;
};

// A record file: records of this size, each with these fields.
struct RecordLayout {
  std::size_t record_size;
  std::vector<Field> fields;
};

// Mutates a record input (record_inputs.h) within its files' layout: a field
// of one record (a text's length byte, mostly at the edges of its room, or its
// characters; a number, mostly at its limits), a few bytes anywhere in a file,
// the header, or a file's length (cut inside a record, whole records, a tail
// past them, a record more). The result fits in max_size.
inline std::size_t MutateRecordInput(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                     unsigned seed, std::size_t header_size,
                                     const std::vector<RecordLayout>& layouts) {
  std::minstd_rand random(seed);
  const auto below = [&](std::size_t n) { return n == 0 ? 0 : random() % n; };
  // libFuzzer's mutation of n bytes at p, the length kept.
  const auto mutate_bytes = [](std::string& bytes, std::size_t p, std::size_t n) {
    if (n > 0) LLVMFuzzerMutate(reinterpret_cast<std::uint8_t*>(bytes.data()) + p, n, n);
  };
  RecordInput input = ParseRecordInput(data, size, header_size, layouts.size());
  const std::size_t which = below(layouts.size());
  std::string& file = input.files[which];
  const RecordLayout& layout = layouts[which];
  const std::size_t record = layout.record_size;
  const std::size_t choice = below(16);
  if (choice == 0) {
    mutate_bytes(input.header, 0, input.header.size());
  } else if (choice == 1 || file.empty()) {
    const std::size_t whole = file.size() / record * record;
    const std::string before = file;
    switch (below(4)) {
      case 0:
        file.resize(whole + below(record));
        break;
      case 1:
        file.resize(record * (1 + below(file.size() / record + 2)));
        break;
      case 2:
        file.resize(whole + 1 + below(64));
        break;
      default:
        file.resize(whole + record);
        break;
    }
    // Bytes added repeat the file's first record, so that a new record is a valid one.
    for (std::size_t i = before.size(); i < file.size() && !before.empty(); ++i)
      file[i] = before[i % std::min(record, before.size())];
  } else if (choice < 6 || file.size() < record || layout.fields.empty()) {
    const std::size_t at = below(file.size());
    mutate_bytes(file, at, std::min<std::size_t>(1 + below(64), file.size() - at));
  } else {
    const Field& field = layout.fields[below(layout.fields.size())];
    const std::size_t at = below(file.size() / record) * record + field.offset;
    if (field.text) {
      const std::size_t room = field.size;
      const std::size_t lengths[] = {0, 1, room - 2, room - 1, room, 255, below(256)};
      if (below(2) == 0)
        file[at] = static_cast<char>(lengths[below(std::size(lengths))]);
      else
        mutate_bytes(file, at + 1, room - 1);
    } else if (below(2) == 0) {
      mutate_bytes(file, at, field.size);
    } else {
      // 0, 1, all ones, the largest and the smallest signed value, or any.
      const std::uint64_t top = std::uint64_t{1} << (8 * field.size - 1);
      const std::uint64_t values[] = {0, 1, ~std::uint64_t{0}, top - 1, top, random()};
      const std::uint64_t value = values[below(std::size(values))];
      for (std::size_t b = 0; b < field.size; ++b) file[at + b] = static_cast<char>(value >> 8 * b);
    }
  }
  std::string joined = JoinRecordInput(input);
  // Too long: the last file is cut, as the end of the input cuts it.
  if (joined.size() > max_size) joined.resize(max_size);
  std::memcpy(data, joined.data(), joined.size());
  return joined.size();
}

}  // namespace fuzz
