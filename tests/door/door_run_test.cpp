// The door kit as a sysop meets it: the built program run on a node of a BBS
// in a scratch drive C, with switches, drop records and node configurations.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "door_test_support.h"
#include "platform/dos/dos_file.h"

namespace {

namespace fs = std::filesystem;
using door_test::OutputLines;
using door_test::Utf8;
using test_support::CallerPeer;
using test_support::DropRecord;
using test_support::NodeConfiguration;
using test_support::RawRecord;
using test_support::RunOptions;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::ScratchDir;

const std::string kBox = Utf8("\xC4");

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The final line of a screen dump: cursor, attribute, video mode, keyboard.
std::string DumpStatus(const std::string& dump) {
  const std::size_t at = dump.rfind("cursor ");
  return at == std::string::npos ? std::string() : dump.substr(at);
}

bool RestoredScreen(const std::string& dump) {
  return DumpStatus(dump).find("attr 07 mode 3 ") != std::string::npos;
}

// A node of a BBS: home directory C:\PCE, user file C:\BBS\USERS.DAT (empty),
// the door run from C:\WORK with its colour configuration.
class DoorRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c_.Write("BBS/USERS.DAT", "");
    c_.Write("WORK/MOSSGATE.CFG", "|07\r\n|14\r\n|15\r\n|11\r\n|00\r\n");
    fs::create_directories(c_.path() + "/PCE");
  }

  RunResult Run(std::vector<std::string> switches = {}, std::map<std::string, std::string> env = {},
                bool pcexpress = true) {
    RunOptions options;
    options.args = {"TOP10"};
    options.args.insert(options.args.end(), switches.begin(), switches.end());
    options.env = {{"MOSSGATE_DRIVE_C", c_.path()}, {"MOSSGATE_CLOCK", "2026-12-22T10:59:05"}};
    if (pcexpress) options.env["PCEXPRESS"] = "C:\\PCE";
    for (auto& [k, v] : env) options.env[k] = v;
    options.cwd = Work();
    options.program = program_;
    return RunProgram(options);
  }

  std::string Work() const { return c_.path() + "/WORK"; }
  std::string Home(const std::string& name) const { return c_.path() + "/PCE/" + name; }
  void PutHome(const std::string& name, const std::string& bytes) const {
    c_.Write("PCE/" + name, bytes);
  }
  std::string ReadHome(const std::string& name) const { return c_.Read("PCE/" + name); }
  // Dates a file back so that a rewrite shows even when the bytes stay.
  void Backdate(const std::string& path) const {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  }
  bool Rewritten(const std::string& path) const {
    return fs::last_write_time(path) >
           fs::file_time_type::clock::now() - std::chrono::hours(24 * 300);
  }

  ScratchDir c_;
  std::string program_;  // default: the built program
};

std::string Short(const RawRecord& r, std::size_t n) {
  return r.bytes.substr(0, n);
}
std::string Padded(const std::string& bytes, std::size_t size) {
  return bytes + std::string(size - bytes.size(), '\0');
}

std::string CommandLineReport(int code) {
  const std::string reason = code == 1 ? "Unknown or incorrect argument on command line."
                                       : "Invalid or missing value in -N:x. \"x\" should be 0..9";
  return "\r\nVORLAN 2.66: Abnormal termination.\r\nERROR #" + std::to_string(code) + " " + reason +
         "\r\n\r\nUse /? or -? for help with command line switches...\r\n\r\n";
}

TEST_F(DoorRunTest, BadSwitchesStopTheRunWithTheCommandLineReport) {
  struct Case {
    std::vector<std::string> switches;
    int code;
  };
  const Case cases[] = {
      {{"X"}, 1},    {{"-"}, 1},    {{"-L", "bad"}, 1}, {{"bad", "-?"}, 1},   {{"-?x", "bad"}, 0},
      {{"-N12"}, 2}, {{"-N:5"}, 2}, {{"/n123"}, 2},     {{"-N5", "-N:5"}, 2}, {{"-N12", "x"}, 2},
  };
  for (const auto& c : cases) {
    const RunResult r = Run(c.switches);
    std::string label;
    for (const auto& s : c.switches) label += s + " ";
    EXPECT_EQ(r.status, c.code) << label;
    if (c.code != 0) {
      EXPECT_EQ(r.out, CommandLineReport(c.code)) << label;
    }
    EXPECT_FALSE(fs::exists(Work() + "/TOP10.ASC")) << label;
    EXPECT_TRUE(RestoredScreen(r.screen)) << label << DumpStatus(r.screen);
  }
}

TEST_F(DoorRunTest, HelpShowsTheSwitchesAndEndsWithZero) {
  const std::string expected =
      "\r\n Valid command line switches for all doors written with VORLAN Version 2.66\r\n\r\n"
      " -A  Force no ANSI color switch\r\n -C  Force no carrier checking switch\r\n"
      " -D  Force no direct screen writes switch\r\n -L  Force local mode switch\r\n"
      " -N  Node number switch\r\n -T  Time limit override switch\r\n"
      " -Q  Local quiet mode switch\r\n -?  This help screen switch\r\n\r\n " +
      Repeat(kBox, 25) + "[ MOSSGATE top-ten bulletin ]" + Repeat(kBox, 25) + "\r\n";
  // The help comes from the first switch pass: a drop record is not even
  // loaded, so nothing is written back.
  const std::string drop = Short(DropRecord(true, 30), 1400);
  PutHome("PCEDOOR.DA0", drop);
  for (const std::vector<std::string>& switches :
       {std::vector<std::string>{"-?"}, {"/?"}, {"-L", "-?", "bad"}}) {
    const RunResult r = Run(switches);
    EXPECT_EQ(r.status, 0) << switches[0];
    EXPECT_EQ(r.out, expected) << switches[0];
    EXPECT_EQ(ReadHome("PCEDOOR.DA0"), drop);
    EXPECT_FALSE(fs::exists(Work() + "/TOP10.ASC"));
  }
}

// Every drop record below is shorter than its 1,704 bytes: loading and the
// write-back at exit show as the file growing to full length.
// Each case is a run of its own, so the runs go side by side.
struct NodeSwitchCase {
  const char* name;
  std::vector<std::string> switches;
  int node;
};
void PrintTo(const NodeSwitchCase& c, std::ostream* out) {
  *out << c.name;
}

class NodeSwitchTest : public DoorRunTest, public ::testing::WithParamInterface<NodeSwitchCase> {};

TEST_P(NodeSwitchTest, ChoosesTheRecordFiles) {
  const NodeSwitchCase& c = GetParam();
  for (int node : {0, 5, 9})
    PutHome("PCEDOOR.DA" + std::to_string(node), Short(DropRecord(true, 30, false, node), 1400));
  const RunResult r = Run(c.switches);
  EXPECT_EQ(r.status, 0);
  for (int node : {0, 5, 9}) {
    const std::size_t size = ReadHome("PCEDOOR.DA" + std::to_string(node)).size();
    EXPECT_EQ(size, node == c.node ? kDoorRecordSize : 1400u) << "file " << node;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Switches, NodeSwitchTest,
    ::testing::Values(NodeSwitchCase{"None", {}, 0}, NodeSwitchCase{"SmallLetter", {"-n5"}, 5},
                      NodeSwitchCase{"Slash", {"/N5"}, 5}, NodeSwitchCase{"NoDigit", {"-N"}, 0},
                      NodeSwitchCase{"NotADigit", {"-NX"}, 0}, NodeSwitchCase{"Nine", {"-N9"}, 9},
                      NodeSwitchCase{"AmongOthers", {"-X", "-N5", "/z"}, 5}),
    [](const ::testing::TestParamInfo<NodeSwitchCase>& info) { return info.param.name; });

TEST_F(DoorRunTest, HomeDirectoryComesFromPcexpress) {
  struct Case {
    const char* pcexpress;  // nullptr: not set
    bool in_home;           // else the current directory
  };
  const Case cases[] = {
      {"C:\\PCE", true}, {"C:\\PCE\\", true}, {"c:\\pce", true}, {nullptr, false}};
  for (const auto& c : cases) {
    const std::string drop = Short(DropRecord(true, 30), 1400);
    PutHome("PCEDOOR.DA0", drop);
    c_.Write("WORK/PCEDOOR.DA0", drop);
    std::map<std::string, std::string> env;
    if (c.pcexpress) env["PCEXPRESS"] = c.pcexpress;
    const RunResult r = Run({}, env, false);
    EXPECT_EQ(r.status, 0);
    const std::string label = c.pcexpress ? c.pcexpress : "unset";
    EXPECT_EQ(ReadHome("PCEDOOR.DA0").size(), c.in_home ? kDoorRecordSize : 1400u) << label;
    EXPECT_EQ(c_.Read("WORK/PCEDOOR.DA0").size(), c.in_home ? 1400u : kDoorRecordSize) << label;
  }
}

TEST_F(DoorRunTest, AMissingRecordMakesTheRunLocal) {
  // The drop record says a caller is on COM1, but there is no node
  // configuration: no port is opened.
  PutHome("PCEDOOR.DA0", Short(DropRecord(false, 30), 1400));
  RunResult r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Failed to open port"), std::string::npos);
  EXPECT_EQ(ReadHome("PCEDOOR.DA0").size(), kDoorRecordSize);

  // A node configuration alone is written back unchanged.
  fs::remove(Home("PCEDOOR.DA0"));
  const std::string config = NodeConfiguration().bytes;
  PutHome("EXPRESS.CF0", config);
  Backdate(Home("EXPRESS.CF0"));
  r = Run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadHome("EXPRESS.CF0"), config);
  EXPECT_TRUE(Rewritten(Home("EXPRESS.CF0")));
}

TEST_F(DoorRunTest, RemoteRecordsOpenThePortUnlessLocalIsForced) {
  const std::string drop = Short(DropRecord(false, 30), 1400);
  const std::string config = Short(NodeConfiguration(), 15000);
  PutHome("PCEDOOR.DA0", drop);
  PutHome("EXPRESS.CF0", config);
  RunResult r = Run({"-L"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Failed to open port"), std::string::npos);

  // Without -L the port is opened; nothing answers at COM1 of this node.
  PutHome("PCEDOOR.DA0", drop);
  PutHome("EXPRESS.CF0", config);
  r = Run();
  EXPECT_TRUE(r.status == 201 || r.status == 202) << r.status;
  EXPECT_NE(
      r.out.find("\r\nFailed to open port...\r\nError code: " + std::to_string(r.status) + "\r\n"),
      std::string::npos)
      << r.out;
  // A halt while the port is opened still writes the loaded records back.
  EXPECT_EQ(ReadHome("PCEDOOR.DA0"), Padded(drop, kDoorRecordSize));
  EXPECT_EQ(ReadHome("EXPRESS.CF0"), Padded(config, kNodeConfigSize));
  EXPECT_TRUE(RestoredScreen(r.screen)) << DumpStatus(r.screen);
}

// A drop record naming a port outside COM1 to COM8 is refused like a port at
// which nothing answers, before any port operation.
TEST_F(DoorRunTest, PortNumberOutsideOneToEightIsRefused) {
  for (int com_port : {0, 9, 255}) {
    for (int driver : {0, 3}) {
      PutHome("PCEDOOR.DA0", DropRecord(false, 30)
                                 .Byte(test_support::kComPortOffset, com_port)
                                 .Byte(test_support::kComDriverOffset, driver)
                                 .bytes);
      PutHome("EXPRESS.CF0", NodeConfiguration().bytes);
      const RunResult r = Run();
      EXPECT_EQ(r.status, 202) << com_port;
      EXPECT_EQ(r.out, "\r\nThe drop record names serial port " + std::to_string(com_port) +
                           "; only ports 1 to 8 exist.\r\nFailed to open port...\r\n"
                           "Error code: 202\r\n")
          << com_port;
    }
  }
}

TEST_F(DoorRunTest, WriteBackReplacesOnlyTheTimeLeft) {
  // The run takes well under a minute of the clock started at 10:59:05, so
  // the minutes left at exit are those at start: the record comes back as
  // it was, its TimeLeft rewritten (the missing bytes of the short file
  // are zero).
  for (std::int16_t minutes : {30, -5, 0}) {
    const std::string drop = Short(DropRecord(true, minutes), 1600);
    PutHome("PCEDOOR.DA0", drop);
    const RunResult r = Run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadHome("PCEDOOR.DA0"), Padded(drop, kDoorRecordSize)) << minutes;
  }
}

TEST_F(DoorRunTest, TimeSwitchRewritesBothRecordsByteForByte) {
  const std::string drop = DropRecord(true, 30).bytes;
  const std::string config = NodeConfiguration().bytes;
  PutHome("PCEDOOR.DA0", drop);
  PutHome("EXPRESS.CF0", config);
  Backdate(Home("PCEDOOR.DA0"));
  Backdate(Home("EXPRESS.CF0"));
  const RunResult r = Run({"-T"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadHome("PCEDOOR.DA0"), drop);
  EXPECT_EQ(ReadHome("EXPRESS.CF0"), config);
  EXPECT_TRUE(Rewritten(Home("PCEDOOR.DA0")));
  EXPECT_TRUE(Rewritten(Home("EXPRESS.CF0")));
}

// Another node holds the drop record open for reading, allowing others
// everything: the kit loads it, but its deny-all reopen at exit fails every
// attempt and the write-back is skipped without a word.
TEST_F(DoorRunTest, WriteBackBlockedByAnotherProcessIsSkipped) {
  const std::string drop = Short(DropRecord(true, 30), 1400);
  PutHome("PCEDOOR.DA0", drop);
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const std::string pce = c_.path() + "/PCE";
  const pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    close(release[1]);
    if (chdir(pce.c_str()) != 0) _exit(2);
    FileMode = 0x40;  // read access, deny nothing
    RecordFile file;
    const std::uint16_t result = OpenRecordFile(file, "PCEDOOR.DA0", 1);
    const char answer = result == 0 ? 'y' : 'n';
    if (write(ready[1], &answer, 1) != 1) _exit(3);
    char c;
    while (read(release[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  const RunResult r = Run();
  close(release[1]);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadHome("PCEDOOR.DA0"), drop);
  EXPECT_EQ(r.err, "");

  // Once the other node has let go, the write-back goes through again.
  EXPECT_EQ(Run().status, 0);
  EXPECT_EQ(ReadHome("PCEDOOR.DA0"), Padded(drop, kDoorRecordSize));
}

// The report's lines, from its first to the end of the output.
std::vector<std::string> ReportLines(const std::string& out) {
  const std::vector<std::string> lines = OutputLines(out);
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == "  VORLAN has intercepted a run-time error!")
      return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
  return {};
}

TEST_F(DoorRunTest, RunTimeErrorsEndInTheKitsReport) {
  const std::string program = std::string(MOSSGATE_BINARY);
  struct Case {
    const char* name;
    const char* missing;
    int status;
    const char* line;
  };
  const Case cases[] = {
      {"missing user file", "BBS/USERS.DAT", 103, "  I/O ERROR: File not open"},
      {"missing colour file", "WORK/MOSSGATE.CFG", 2, "  DOS ERROR: File not found"},
  };
  for (const auto& c : cases) {
    SetUp();
    fs::remove(c_.File(c.missing));
    PutHome("PCEDOOR.DA0", Short(DropRecord(true, 30), 1400));
    const RunResult r = Run();
    EXPECT_EQ(r.status, c.status) << c.name;
    std::vector<std::string> report = test_support::RunTimeErrorReport(program, c.line);
    for (std::string& line : report) line = Utf8(line);  // as the plain presenter shows it
    EXPECT_EQ(ReportLines(r.out), report) << c.name << "\n" << r.out;
    EXPECT_EQ(r.out.find("Runtime error"), std::string::npos) << c.name;
    // The records are written back before the report.
    EXPECT_EQ(ReadHome("PCEDOOR.DA0").size(), kDoorRecordSize) << c.name;
    EXPECT_TRUE(RestoredScreen(r.screen)) << c.name << DumpStatus(r.screen);
  }
}

// The report passes through the caller output path: a pipe code in the
// program's path is a colour change there, so with ANSI the rest of the line
// is yellow on the local screen, and the exit still gives the screen back in
// the attribute found at start.
TEST_F(DoorRunTest, ReportColoursFollowAnsiAndTheAttributeIsRestored) {
  const std::string bin = c_.path() + "/bin|14";
  fs::create_directories(bin);
  program_ = bin + "/mossgate";
  fs::copy_file(MOSSGATE_BINARY, program_);
  fs::permissions(program_, fs::perms::owner_all);
  fs::remove(c_.File("BBS/USERS.DAT"));
  struct Case {
    std::vector<std::string> switches;
    int attr;
  };
  for (const Case& c : {Case{{}, 0x0E}, Case{{"-A"}, 0x07}}) {
    PutHome("PCEDOOR.DA0", DropRecord(true, 30, true).bytes);
    PutHome("EXPRESS.CF0", NodeConfiguration().bytes);
    const RunResult r = Run(c.switches);
    EXPECT_EQ(r.status, 103);
    const std::vector<std::string> rows = test_support::ScreenRows(r.screen);
    const std::string shown = "  namely: " + c_.path() + "/bin";
    int row = -1;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].rfind(shown, 0) == 0) row = static_cast<int>(i);
    ASSERT_GE(row, 0) << r.screen;
    // Attribute rows follow the 25 text rows and the "--" line.
    std::vector<std::string> dump_lines;
    std::istringstream in(r.screen);
    for (std::string l; std::getline(in, l);) dump_lines.push_back(l);
    const std::string& attrs = dump_lines.at(26 + static_cast<std::size_t>(row));
    const std::size_t column = shown.size();  // the "/" after the code, from 0
    EXPECT_EQ(std::stoi(attrs.substr(column * 2, 2), nullptr, 16), c.attr);
    EXPECT_EQ(std::stoi(attrs.substr(2, 2), nullptr, 16), 0x07);
    EXPECT_TRUE(RestoredScreen(r.screen)) << DumpStatus(r.screen);
  }
}

// A write-back that fails inside the exit procedure abandons the rest of it:
// no report of its own; the platform reports the run-time error.
TEST_F(DoorRunTest, FailedWriteBackEndsInThePlatformsRunTimeError) {
  fs::create_symlink("/dev/full", Home("PCEDOOR.DA0"));
  const RunResult r = Run();
  EXPECT_EQ(r.status, 101);
  EXPECT_EQ(r.out.find("VORLAN has intercepted"), std::string::npos);
  const std::vector<std::string> lines = OutputLines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Runtime error 101") << r.out;
}

// Nodes are separate processes on the same home directory; two of them on
// the same node contend for the same record. Every record ends up whole:
// rewritten in full, or (when the other node held it) left as it was.
TEST_F(DoorRunTest, NodesRunningAtOnceLeaveEveryRecordIntact) {
  ScratchDir shared_home;
  const std::vector<int> nodes = {1, 2, 3, 3};
  std::map<int, std::string> drops;
  for (int node : {1, 2, 3}) {
    drops[node] = Short(DropRecord(true, 30, false, node), 1500);
    shared_home.Write("PCEDOOR.DA" + std::to_string(node), drops[node]);
    shared_home.Write("EXPRESS.CF" + std::to_string(node), NodeConfiguration(node).bytes);
  }
  std::vector<std::unique_ptr<ScratchDir>> drives;
  std::vector<RunResult> results(nodes.size());
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    drives.push_back(std::make_unique<ScratchDir>());
    drives[i]->Write("BBS/USERS.DAT", "");
    drives[i]->Write("WORK/MOSSGATE.CFG", "1\r\n2\r\n3\r\n4\r\n5\r\n");
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    runs.emplace_back([&, i] {
      RunOptions options;
      options.args = {"TOP10", "-N" + std::to_string(nodes[i])};
      // The clock starts well inside a minute, so the time left written back
      // stays the 30 minutes read.
      options.env = {{"MOSSGATE_DRIVE_C", drives[i]->path()},
                     {"MOSSGATE_DRIVE_D", shared_home.path()},
                     {"MOSSGATE_CLOCK", "2026-12-22T10:59:05"},
                     {"PCEXPRESS", "D:\\"}};
      options.cwd = drives[i]->path() + "/WORK";
      results[i] = RunProgram(options);
    });
  }
  for (auto& t : runs) t.join();
  for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(results[i].status, 0) << i;
  for (int node : {1, 2, 3}) {
    const std::string now = shared_home.Read("PCEDOOR.DA" + std::to_string(node));
    EXPECT_TRUE(now == Padded(drops[node], kDoorRecordSize) || now == drops[node]) << node;
    EXPECT_EQ(shared_home.Read("EXPRESS.CF" + std::to_string(node)), NodeConfiguration(node).bytes);
  }
  // The nodes with a node of their own wrote their record back.
  for (int node : {1, 2})
    EXPECT_EQ(shared_home.Read("PCEDOOR.DA" + std::to_string(node)).size(), kDoorRecordSize);
}

// With a caller on line the report also goes down the line, colour and
// clear-screen sequence first, through either port driver.
TEST_F(DoorRunTest, RemoteCallerReceivesTheReport) {
  fs::remove(c_.File("BBS/USERS.DAT"));
  for (int driver : {0, 3}) {
    CallerPeer peer;
    PutHome("PCEDOOR.DA0",
            DropRecord(false, 30, true).Byte(test_support::kComDriverOffset, driver).bytes);
    PutHome("EXPRESS.CF0", NodeConfiguration().bytes);
    const RunResult r = Run({}, {{"MOSSGATE_COM1", peer.Address()}, {"MOSSGATE_FOSSIL", "on"}});
    EXPECT_EQ(r.status, 103) << driver << r.out;
    const std::string& got = peer.Received();
    const std::string program = std::string(MOSSGATE_BINARY);
    std::string expected =
        "ERROR! FILE .\\USERS.DAT NOT FOUND. PLEASE READ THE DOCS!\r\n\x1b[0;37;40m\x1b[2J\r\n";
    for (const std::string& line :
         test_support::RunTimeErrorReport(program, "  I/O ERROR: File not open"))
      expected += line + "\r\n";
    EXPECT_EQ(got, expected) << driver;
  }
}

TEST_F(DoorRunTest, NoCarrierAtOpenEndsWith99UnlessCarrierCheckIsOff) {
  // A connection that is refused leaves the UART with carrier low.
  int closed_port;
  close(test_support::ListenOnLoopback(closed_port));
  const std::string line = test_support::LoopbackLine(closed_port);
  PutHome("PCEDOOR.DA0", DropRecord(false, 30).bytes);
  PutHome("EXPRESS.CF0", NodeConfiguration().bytes);
  RunResult r = Run({}, {{"MOSSGATE_COM1", line}});
  EXPECT_EQ(r.status, 99) << r.out;
  EXPECT_NE(r.out.find("\r\nNo carrier...\r\nError code: 99\r\n"), std::string::npos) << r.out;
  r = Run({"-C"}, {{"MOSSGATE_COM1", line}});
  EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace

namespace {

// The node configuration's port resources move COM1 of the drop record to
// the UART at 2F8h, IRQ 3, where this node's modem is attached.
TEST_F(DoorRunTest, NodeConfigurationPortResourcesMoveThePort) {
  fs::remove(c_.File("BBS/USERS.DAT"));
  for (bool resources : {true, false}) {
    CallerPeer peer;
    PutHome("PCEDOOR.DA0", DropRecord(false, 30).bytes);
    RawRecord config = NodeConfiguration();
    if (resources) config.Byte(5053, 3).Word(5054, 0x2F8);
    PutHome("EXPRESS.CF0", config.bytes);
    const RunResult r = Run({}, {{"MOSSGATE_COM2", peer.Address()}});
    if (resources) {
      EXPECT_EQ(r.status, 103) << r.out;
      EXPECT_NE(peer.Received().find("  I/O ERROR: File not open\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(r.status, 202) << r.out;
      EXPECT_NE(r.out.find("Failed to open port..."), std::string::npos);
    }
  }
}

}  // namespace
