// Shared test fixtures: scratch directories, files, and running the built
// program as a sysop or a BBS would start it.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace test_support {

// A fresh directory below the system's temporary directory, removed at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // Path of a name inside the directory (subdirectories are created).
  std::string File(const std::string& name) const;
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// The path as the kernel names it (links resolved); the path itself when it
// cannot be resolved.
std::string RealPath(const std::string& path);

struct RunResult {
  int status = -1;         // exit status, or 128 + signal
  bool signalled = false;  // ended by a signal's default action, not by exit
  std::string out;         // standard output (the plain presenter's text)
  std::string err;         // standard error
  std::string screen;      // the screen dump, when one was asked for
};

struct RunOptions {
  std::vector<std::string> args;           // parameters after the program name
  std::map<std::string, std::string> env;  // added to a clean environment
  std::string cwd;                         // working directory (required)
  bool dump_screen = true;                 // sets MOSSGATE_SCREEN_DUMP
  std::string stdin_bytes;                 // fed to standard input
  std::string program;                     // default: the built mossgate
  // Run as root, the program runs as nobody (uid and gid 65534), so that
  // file permissions hold; cwd and the files it uses must be open to that user.
  bool unprivileged = false;
  // A file-size limit (RLIMIT_FSIZE, bytes) for the program, SIGXFSZ at its
  // default as a shell leaves it; -1: none.
  long long file_size_limit = -1;
  // An address-space limit (RLIMIT_AS, bytes) for the program, as `ulimit -v`
  // sets it; -1: none.
  long long address_space_limit = -1;
  // When >= 0: the program is killed with SIGKILL this many microseconds
  // after it was started (if it is still running).
  long long kill_after_us = -1;
  std::string argv0;  // the program's argv[0]; default: the path it is started from
  // Called on a thread of its own with the process id while the program runs
  // (for instance to signal it once it did something); joined before the
  // program is waited for, so it must return by itself.
  std::function<void(int pid)> during;
};

// The argument or environment vector of an exec: the strings' own bytes,
// ended by a null pointer. Made before a fork, since the child of a process
// with other threads may not allocate (another thread may have held the
// allocator's lock at the fork).
std::vector<char*> PointersOf(std::vector<std::string>& strings);

// Runs the program with MOSSGATE_SCREEN=plain unless env says otherwise, in
// a clean environment (PATH and HOME kept), and waits for it.
RunResult RunProgram(const RunOptions& options);
// Starts every run at the same moment, one thread each, and waits for all.
std::vector<RunResult> RunTogether(const std::vector<RunOptions>& runs);

// The program on a pseudo-terminal that is its controlling terminal (the
// session leader with the pty as its terminal), as a BBS runs a door on a pty
// or a sysop in a terminal window. Standard input and output are the pty,
// or `line_fd` when given (a caller's line elsewhere); standard error is a
// pipe of its own. The test holds the pty's master end and a slave end, so
// that the terminal's modes and unread input can be looked at after the end.
class PtyProgram {
 public:
  explicit PtyProgram(const RunOptions& options, int line_fd = -1, int columns = 80, int rows = 25);
  ~PtyProgram();
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  // The terminal's mode, as the program found it before it started.
  const termios& mode_before() const { return mode_before_; }
  termios ModeNow() const;
  // Bytes typed on the terminal that nobody has read.
  int UnreadInput() const;

  void Type(const std::string& bytes);
  // Resizes the terminal (the program gets SIGWINCH).
  void Resize(int columns, int rows);
  // Reads what the terminal shows until `text` has arrived after what was
  // read before (true), or the program ended, or 10 seconds passed.
  bool ReadUntil(const std::string& text);
  // The same until `done` holds for everything the terminal received.
  bool ReadUntil(const std::function<bool(const std::string& shown)>& done);
  // The same for standard error (a note the program makes), from its start.
  bool ReadErrorUntil(const std::string& text);
  pid_t pid() const { return pid_; }
  // Waits for the end (killing it after 10 seconds) and reads the rest.
  RunResult Wait();
  // Everything the terminal received so far.
  const std::string& shown() const { return shown_; }

 private:
  void ReadAvailable(int timeout_ms);

  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  int err_fd_ = -1;
  termios mode_before_{};
  std::string shown_;
  std::size_t looked_at_ = 0;
  std::string err_;
  std::string dump_path_;
  int status_ = -1;
};

// The two terminal modes are the same (flags, control characters, speeds).
bool SameTerminalMode(const termios& a, const termios& b);

// A local date and time as the emulated clock's start value takes it:
// seconds since the epoch, counted as if the local time were UTC.
std::int64_t LocalSeconds(int year, int month, int day, int hour, int minute, int second);

// The 25 text rows of a screen dump, trailing spaces removed.
std::vector<std::string> ScreenRows(const std::string& dump);

// Converts CP437 bytes to the UTF-8 that the plain presenter writes (CR and LF
// stay themselves, every other byte becomes its glyph).
std::string Cp437ToUtf8(const std::string& bytes);

}  // namespace test_support
