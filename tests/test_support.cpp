/*
 * Gives tests scratch directories and starts the built program on pipes or on a pseudo-terminal,
 * collecting its exit status, output, errors and screen dump. Both ways of starting derive the
 * program, arguments, environment and dump path from the same RunOptions, and build the exec
 * vectors before they fork. RunProgram does a whole run in one call, while PtyProgram starts the
 * program in its constructor and lets the test type, read and resize until Wait collects the
 * result. In PtyProgram a negative status_ means the process has not been reaped yet, and the
 * reading, waiting and destroying code all depend on that.
 */
#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/host/cp437.h"

namespace test_support {
namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  // mkdtemp replaces the six X's in place, so the pattern must be a writable string of our own.
  std::string pattern = (fs::temp_directory_path() / "mossgate-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Owner permissions are put back first, since a directory without them cannot be emptied by an
// ordinary user. The iterator enters a directory only when it advances, after the loop body has
// opened that directory up.
ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto& entry : fs::recursive_directory_iterator(path_, ec))
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

// Read also passes through here and so creates missing parent directories; Exists builds its path
// itself and leaves the disk as it was.
std::string ScratchDir::File(const std::string& name) const {
  fs::path p = fs::path(path_) / name;
  fs::create_directories(p.parent_path());
  return p.string();
}

void ScratchDir::Write(const std::string& name, const std::string& bytes) const {
  WriteFile(File(name), bytes);
}

std::string ScratchDir::Read(const std::string& name) const {
  return ReadFile(File(name));
}

bool ScratchDir::Exists(const std::string& name) const {
  return fs::exists(fs::path(path_) / name);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  // For an empty file this sets the fail state of s alone, and the result is an empty string.
  s << in.rdbuf();
  return s.str();
}

std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

constexpr uid_t kNobody = 65534;

// Reads until end of file or an error, then closes fd, which the caller must not use again. End of
// file on a pipe comes only when no process holds its write end.
std::string DrainFd(int fd) {
  std::string data;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(n));
  close(fd);
  return data;
}

}  // namespace

namespace {

// An empty path stands for no dump. The program is told this path in its environment and the
// result is read back from it, so both sides must get it from here.
std::string DumpPath(const RunOptions& options) {
  return options.dump_screen ? options.cwd + "/.screen-dump" : std::string();
}

std::string ProgramOf(const RunOptions& options) {
  return options.program.empty() ? MOSSGATE_BINARY : options.program;
}

// argv0 changes only the name the program sees; the file that is executed still comes from
// ProgramOf.
std::vector<std::string> Arguments(const RunOptions& options) {
  std::vector<std::string> argv_strings{options.argv0.empty() ? ProgramOf(options) : options.argv0};
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  return argv_strings;
}

// The clean environment of a run: PATH and HOME kept, the plain screen,
// the dump, then the options' own.
std::vector<std::string> Environment(const RunOptions& options) {
  std::map<std::string, std::string> env;
  if (const char* path = getenv("PATH")) env["PATH"] = path;
  if (const char* home = getenv("HOME")) env["HOME"] = home;
  env["MOSSGATE_SCREEN"] = "plain";
  if (options.dump_screen) env["MOSSGATE_SCREEN_DUMP"] = DumpPath(options);
  // Assigned last, so a test can replace any of the values above, such as MOSSGATE_SCREEN; the map
  // keeps one entry for each name.
  for (auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_strings;
  for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  return env_strings;
}

}  // namespace

// The pointers lead into the strings themselves, so the vector must outlive their use and must not
// be changed meanwhile.
std::vector<char*> PointersOf(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

RunResult RunProgram(const RunOptions& options) {
  RunResult result;
  const std::string dump_path = DumpPath(options);
  const std::string program = ProgramOf(options);
  std::vector<std::string> argv_strings = Arguments(options);
  std::vector<std::string> env_strings = Environment(options);

  // Dropping root's privileges, the program is started from a descriptor
  // opened before, so that the directories above it need not be open to nobody.
  const bool drop_root = options.unprivileged && geteuid() == 0;
  const int program_fd = drop_root ? open(program.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (drop_root && program_fd < 0) throw std::runtime_error("cannot open " + program);

  // Made before the fork: the child of a process with other threads (runs
  // side by side) may not allocate, since another thread may have held the
  // allocator's lock at the fork.
  std::vector<char*> argv = PointersOf(argv_strings), envp = PointersOf(env_strings);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec, so that programs run side by side hold no end of another's.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    // The copies dup2 makes do not inherit close-on-exec, so descriptors 0, 1 and 2 stay open in
    // the program.
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    // A failed step of the setup shows as an exit status: 126 for the directory, 124 for a limit,
    // 125 for the privileges, 127 for the exec. _exit skips the exit handlers and stdio buffers
    // copied from the test runner.
    if (chdir(options.cwd.c_str()) != 0) _exit(126);
    // As a BBS starts a door: the terminating signals at their defaults,
    // whatever the test runner was started with.
    sigset_t none;
    // Blocked and ignored signals stay so across an exec, hence both the mask and the dispositions
    // are reset here.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ}) signal(sig, SIG_DFL);
    if (options.file_size_limit >= 0) {
      const rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                            static_cast<rlim_t>(options.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(124);
    }
    if (options.address_space_limit >= 0) {
      const rlimit limit = {static_cast<rlim_t>(options.address_space_limit),
                            static_cast<rlim_t>(options.address_space_limit)};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(124);
    }
    // The user id goes last, because without root the process could no longer change its groups.
    if (drop_root && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
      _exit(125);
    if (drop_root)
      fexecve(program_fd, argv.data(), envp.data());
    else
      execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (program_fd >= 0) close(program_fd);
  close(in_pipe[0]);
  // The parent must give up its write ends before reading, or DrainFd would wait for an end of
  // file that never comes.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Input has its own thread, so a program that writes much before it reads cannot block against
  // us. Closing the pipe afterwards gives the program its end of input, at once when stdin_bytes
  // is empty.
  std::thread feeder([&] {
    const char* p = options.stdin_bytes.data();
    size_t left = options.stdin_bytes.size();
    while (left > 0) {
      ssize_t n = write(in_pipe[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    close(in_pipe[1]);
  });
  std::thread during;
  if (options.during) during = std::thread(options.during, static_cast<int>(pid));
  // The program stays unreaped until the killer is done, so the signal can
  // only reach it (or its zombie), never a process reusing its id.
  std::thread killer;
  if (options.kill_after_us >= 0) {
    killer = std::thread([&] {
      // The full delay is slept even if the program ends earlier, so with 500000 a run takes at
      // least half a second.
      std::this_thread::sleep_for(std::chrono::microseconds(options.kill_after_us));
      kill(pid, SIGKILL);
    });
  }
  std::string err;
  // Both outputs are drained at the same time; read one after the other, a program filling the
  // second pipe would stall while we waited on the first.
  std::thread err_reader([&] { err = DrainFd(err_pipe[0]); });
  result.out = DrainFd(out_pipe[0]);
  err_reader.join();
  feeder.join();
  if (during.joinable()) during.join();
  if (killer.joinable()) killer.join();
  int status = 0;
  waitpid(pid, &status, 0);
  result.signalled = WIFSIGNALED(status);
  // A program killed by SIGTERM (15) gives 128 + 15 = 143, the same as one that calls exit(143);
  // signalled tells them apart.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.err = err;
  if (!dump_path.empty() && fs::exists(dump_path)) {
    result.screen = ReadFile(dump_path);
    // Removed so that a later run in the same directory cannot take this dump for its own.
    fs::remove(dump_path);
  }
  return result;
}

std::vector<RunResult> RunTogether(const std::vector<RunOptions>& runs) {
  // Sized beforehand, so each thread writes its own slot without moving the others, and results
  // stand in the order of runs.
  std::vector<RunResult> results(runs.size());
  std::atomic<std::size_t> waiting{runs.size()};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    threads.emplace_back([&, i] {
      // Each thread counts itself in and spins until the count reaches zero, so no run starts
      // before the last thread exists.
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      results[i] = RunProgram(runs[i]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  return results;
}

PtyProgram::PtyProgram(const RunOptions& options, int line_fd, int columns, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
    throw std::runtime_error("openpty failed");
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // The read loops in ReadAvailable end when nothing is left only because the descriptors do not
  // block.
  fcntl(master_, F_SETFL, O_NONBLOCK);
  // Taken before the fork, while the program cannot yet have changed the mode.
  tcgetattr(slave_, &mode_before_);
  dump_path_ = DumpPath(options);
  const std::string program = ProgramOf(options);
  std::vector<std::string> argv_strings = Arguments(options);
  std::vector<std::string> env_strings = Environment(options);
  std::vector<char*> argv = PointersOf(argv_strings), envp = PointersOf(env_strings);
  int err_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    // Only a session leader without a controlling terminal can take one, so this must come before
    // TIOCSCTTY.
    setsid();
    if (ioctl(slave_, TIOCSCTTY, 0) != 0) _exit(124);
    const int line = line_fd >= 0 ? line_fd : slave_;
    dup2(line, 0);
    dup2(line, 1);
    dup2(err_pipe[1], 2);
    if (chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(err_pipe[1]);
  err_fd_ = err_pipe[0];
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

PtyProgram::~PtyProgram() {
  // Once reaped, the process id may belong to another process, so it is signalled only while
  // status_ is negative.
  if (status_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {master_, slave_, err_fd_})
    if (fd >= 0) close(fd);
}

termios PtyProgram::ModeNow() const {
  termios mode{};
  tcgetattr(slave_, &mode);
  return mode;
}

int PtyProgram::UnreadInput() const {
  int count = -1;
  ioctl(slave_, FIONREAD, &count);
  return count;
}

void PtyProgram::Type(const std::string& bytes) {
  if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("typing on the pty failed");
}

void PtyProgram::Resize(int columns, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ioctl(master_, TIOCSWINSZ, &size);
}

void PtyProgram::ReadAvailable(int timeout_ms) {
  pollfd fds[2] = {{master_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (poll(fds, 2, timeout_ms) <= 0) return;
  char buffer[65536];
  ssize_t n;
  while ((n = read(master_, buffer, sizeof buffer)) > 0) shown_.append(buffer, n);
  while ((n = read(err_fd_, buffer, sizeof buffer)) > 0) err_.append(buffer, n);
}

bool PtyProgram::ReadErrorUntil(const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (err_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // waitpid returns 0 while the program runs, and status_ is then set back to -1. After the end,
    // one more read fetches what was written just before it.
    if (status_ < 0 && waitpid(pid_, &status_, WNOHANG) == 0) status_ = -1;
    if (status_ >= 0) {
      ReadAvailable(0);
      return err_.find(text) != std::string::npos;
    }
    ReadAvailable(20);
  }
  return true;
}

bool PtyProgram::ReadUntil(const std::string& text) {
  std::size_t at = std::string::npos;
  const bool found = ReadUntil([&](const std::string& shown) {
    at = shown.find(text, looked_at_);
    return at != std::string::npos;
  });
  // With "ab>cd>" shown, the first search for ">" finds 2 and moves the mark to 3, the next finds
  // 5. A failed search leaves the mark alone.
  if (found) looked_at_ = at + text.size();
  return found;
}

bool PtyProgram::ReadUntil(const std::function<bool(const std::string& shown)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done(shown_)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (status_ < 0 && waitpid(pid_, &status_, WNOHANG) == 0) status_ = -1;
    if (status_ >= 0) {
      ReadAvailable(0);
      return done(shown_);
    }
    ReadAvailable(20);
  }
  return true;
}

RunResult PtyProgram::Wait() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (status_ < 0) {
    // Reading goes on during the wait, since a program blocked on a full terminal would never end.
    ReadAvailable(20);
    if (waitpid(pid_, &status_, WNOHANG) == 0) {
      status_ = -1;
      // The loop then reaps the killed program, and the result is status 137 with signalled set.
      if (std::chrono::steady_clock::now() > deadline) kill(pid_, SIGKILL);
    }
  }
  ReadAvailable(0);
  RunResult result;
  result.status = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  result.signalled = WIFSIGNALED(status_);
  result.out = shown_;
  result.err = err_;
  if (!dump_path_.empty() && fs::exists(dump_path_)) {
    result.screen = ReadFile(dump_path_);
    fs::remove(dump_path_);
  }
  return result;
}

bool SameTerminalMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// tm counts years from 1900 and months from 0. Midnight on 2 January 1970 gives 86400, whatever
// the machine's time zone.
std::int64_t LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<std::int64_t>(timegm(&t));
}

std::vector<std::string> ScreenRows(const std::string& dump) {
  std::vector<std::string> rows;
  std::istringstream in(dump);
  std::string line;
  // Blank lines are kept as empty strings, so an index is a screen row; lines after the 25th are
  // ignored, and a shorter dump gives fewer rows.
  while (rows.size() < 25 && std::getline(in, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    rows.push_back(line);
  }
  return rows;
}

std::string Cp437ToUtf8(const std::string& bytes) {
  std::string out;
  // Unsigned, so that bytes from 128 up do not turn negative where char is signed.
  for (unsigned char c : bytes) {
    if (c == '\r' || c == '\n')
      out.push_back(static_cast<char>(c));
    else
      AppendCp437Utf8(out, c);
  }
  return out;
}

}  // namespace test_support
