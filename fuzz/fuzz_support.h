// Shared parts of the fuzz targets: the emulated PC's start-up, the invariant
// check that names what broke, a reader of the fuzzer's bytes, and the seed
// inputs a target writes when tools/run_fuzz.sh asks for them.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "platform/settings/host_settings.h"
#include "test_support.h"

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

// Little-endian bytes of a number, for building seed inputs.
inline std::string WordBytes(std::uint16_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

}  // namespace fuzz
