// DOS file services: record and text files, the error codes of failures,
// end of file, seeking, the text field rule and CR LF output.
#include "platform/dos/dos_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/settings/host_settings.h"
#include "test_support.h"

namespace {

using test_support::ScratchDir;

// Exercises record files and text files against real host files, with drive D mapped to a scratch
// directory made for each test. Tests set the global FileMode before opening a record file, since
// its access and sharing bits decide what the open permits; text files take their direction from
// the call that opens them. Results come back as DOS or I/O error codes, and data is checked both
// through the services and by reading the host file directly. The host settings and FileMode are
// process-wide, so the fixture sets them before each test and restores them afterwards. Checks
// that depend on permissions or descriptor limits run in a forked child, so their changes never
// reach later tests.
constexpr std::uint16_t kSize = 8;

// A record is one character repeated, so comparing a whole buffer tells both which record was read
// and whether it was complete.
std::string Record(char fill) {
  return std::string(kSize, fill);
}

class DosFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostSettings settings;
    // Drive roots are indexed by letter, A being 0, so D is entry 3.
    settings.drive_roots['D' - 'A'] = dir_.path();
    UseHostSettings(settings);
    FileMode = kDefaultFileMode;
  }
  void TearDown() override {
    FileMode = kDefaultFileMode;
    UseHostSettings(HostSettings{});
  }

  // Runs check in a child process without root's privileges, so that
  // permission checks apply; returns the check's result.
  int Unprivileged(const std::function<int()>& check) {
    // The child may run as another user, who must be able to enter and write the scratch
    // directory; a denial then comes from the modes a test sets below it.
    chmod(dir_.path().c_str(), 0777);
    pid_t pid = fork();
    if (pid == 0) {
      // The group is changed first, because a process that has given up root's user id may no
      // longer change its group. A failure exits with 255, which none of the expected codes
      // equals. When the tests don't run as root, the ids stay as they are.
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(255);
      // _exit ends the child without running exit handlers or returning into the test runner,
      // which would otherwise go on with the remaining tests a second time. Only the low 8 bits of
      // the result reach the parent, so checks must return values from 0 to 255.
      _exit(check());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status; -1 keeps a crash from looking like a DOS
    // code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  ScratchDir dir_;
};

// The low bits of the mode give the access (0 read, 1 write, 2 both) and bits 4 to 6 the sharing.
// 0x22 is therefore read/write with sharing 2, 0x03 has access 3, and 0x52 has sharing 5 with a
// valid access. The two bad modes name a file that exists, so error 12 can come only from the
// mode. A missing last name and a missing directory before it give different errors.
TEST_F(DosFileTest, OpenFailuresGiveDosErrors) {
  dir_.Write("SUB/DATA.DAT", Record('a'));
  struct Case {
    const char* path;
    std::uint8_t mode;
    std::uint16_t error;
  };
  const Case cases[] = {
      {"D:\\MISSING.DAT", 0x22, kDosFileNotFound},
      {"D:\\NODIR\\DATA.DAT", 0x22, kDosPathNotFound},
      {"Q:\\DATA.DAT", 0x22, kDosPathNotFound},
      {"D:\\SUB\\DATA.DAT\\X", 0x22, kDosPathNotFound},
      {"D:\\SUB", 0x40, kDosAccessDenied},  // a directory
      {"D:\\SUB\\DATA.DAT", 0x03, 12},      // access code 3 does not exist
      {"D:\\SUB\\DATA.DAT", 0x52, 12},      // nor sharing 5
      {"D:\\SUB\\DATA.DAT", 0x22, kDosOk},
  };
  for (const Case& c : cases) {
    RecordFile file;
    FileMode = c.mode;
    EXPECT_EQ(OpenRecordFile(file, c.path, kSize), c.error) << c.path;
    // The file starts closed in each round, so a failed open has to leave it closed and only the
    // last row may open it.
    EXPECT_EQ(file.is_open, c.error == kDosOk) << c.path;
  }
}

TEST_F(DosFileTest, PermissionsGiveAccessDenied) {
  dir_.Write("RO/OLD.DAT", Record('a'));
  chmod(dir_.File("RO/OLD.DAT").c_str(), 0444);
  // The directory loses write permission only after the file in it has been made. Modes 0444 and
  // 0555 withhold writing from the owner too, so the checks hold whether or not the child changed
  // its user.
  chmod(dir_.File("RO").c_str(), 0555);
  EXPECT_EQ(Unprivileged([] {
              RecordFile file;
              return CreateRecordFile(file, "D:\\RO\\NEW.DAT", kSize);
            }),
            kDosAccessDenied);
  EXPECT_EQ(Unprivileged([] {
              TextFile file;
              return CreateTextForOutput(file, "D:\\RO\\NEW.TXT");
            }),
            kDosAccessDenied);
  EXPECT_EQ(Unprivileged([] {
              RecordFile file;
              // This sets the child's copy of FileMode; the parent's is untouched. 0x42 asks for
              // read and write on a read-only file and is refused, while 0x40 below asks only to
              // read the same file and succeeds.
              FileMode = 0x42;
              return OpenRecordFile(file, "D:\\RO\\OLD.DAT", kSize);
            }),
            kDosAccessDenied);
  EXPECT_EQ(Unprivileged([] {
              RecordFile file;
              FileMode = 0x40;
              return OpenRecordFile(file, "D:\\RO\\OLD.DAT", kSize);
            }),
            kDosOk);
  // Entries in a directory can be removed only while it is writable, so the permission is given
  // back.
  chmod(dir_.File("RO").c_str(), 0755);
}

TEST_F(DosFileTest, RunningOutOfHandlesGivesTooManyOpenFiles) {
  dir_.Write("DATA.DAT", Record('a'));
  EXPECT_EQ(Unprivileged([] {
              // The limit applies to the child alone. It counts descriptors already open, such as
              // the standard streams, so 20 files held open at once cannot fit and the loop must
              // meet an error before its end.
              rlimit limit = {16, 16};
              if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 255;
              static RecordFile files[20];
              FileMode = 0x40;
              for (RecordFile& file : files) {
                if (std::uint16_t error = OpenRecordFile(file, "D:\\DATA.DAT", kSize)) {
                  return static_cast<int>(error);
                }
              }
              return 0;
            }),
            kDosTooManyOpenFiles);
}

TEST_F(DosFileTest, OperationsOnAClosedFileGiveNotOpen) {
  RecordFile file;
  char buffer[kSize];
  bool at_end = false;
  EXPECT_EQ(ReadRecord(file, buffer), kIoFileNotOpen);
  EXPECT_EQ(WriteRecord(file, buffer), kIoFileNotOpen);
  EXPECT_EQ(SeekRecord(file, 0), kIoFileNotOpen);
  EXPECT_EQ(RecordFileAtEnd(file, at_end), kIoFileNotOpen);
  EXPECT_EQ(CloseRecordFile(file), kIoFileNotOpen);

  TextFile text;
  CountedString field;
  EXPECT_EQ(ReadTextField(text, 3, field), kIoFileNotOpen);
  EXPECT_EQ(WriteText(text, "x"), kIoFileNotOpen);
  EXPECT_EQ(CloseTextFile(text), kIoFileNotOpen);
}

// The two kinds of file report this differently: text files have an I/O error for each direction,
// record files give access denied. The modes 0x40 and 0x41 differ only in access; both use sharing
// 4, deny none, so the two opens of R.DAT can coexist.
TEST_F(DosFileTest, WrongDirectionGivesTheIoError) {
  dir_.Write("IN.TXT", "abc");
  TextFile in, out;
  CountedString field;
  ASSERT_EQ(OpenTextForInput(in, "D:\\IN.TXT"), 0);
  EXPECT_EQ(WriteText(in, "x"), kIoNotOpenForOutput);
  ASSERT_EQ(CreateTextForOutput(out, "D:\\OUT.TXT"), 0);
  EXPECT_EQ(ReadTextField(out, 3, field), kIoNotOpenForInput);

  dir_.Write("R.DAT", Record('r'));
  RecordFile read_only, write_only;
  char buffer[kSize];
  FileMode = 0x40;
  ASSERT_EQ(OpenRecordFile(read_only, "D:\\R.DAT", kSize), 0);
  EXPECT_EQ(WriteRecord(read_only, buffer), kDosAccessDenied);
  FileMode = 0x41;
  ASSERT_EQ(OpenRecordFile(write_only, "D:\\R.DAT", kSize), 0);
  EXPECT_EQ(ReadRecord(write_only, buffer), kDosAccessDenied);
}

TEST_F(DosFileTest, ReadsRecordsToTheEndAndAShortReadGives100) {
  // The file has 19 bytes: records at 0 and 8, then 3 bytes at 16. After two reads the position is
  // 16, still below 19, so the end is not reached; the short read moves it to 19.
  dir_.Write("DATA.DAT", Record('a') + Record('b') + "ccc");
  RecordFile file;
  FileMode = 0x22;
  ASSERT_EQ(OpenRecordFile(file, "D:\\data.dat", kSize), 0);
  std::string buffer(kSize, '-');
  // Starts as the opposite of the expected answer, so the call has to store a result.
  bool at_end = true;
  for (char expected : {'a', 'b'}) {
    ASSERT_EQ(RecordFileAtEnd(file, at_end), 0);
    EXPECT_FALSE(at_end);
    ASSERT_EQ(ReadRecord(file, buffer.data()), 0);
    EXPECT_EQ(buffer, Record(expected));
  }
  // The trailing partial record is not at the end by byte position.
  ASSERT_EQ(RecordFileAtEnd(file, at_end), 0);
  EXPECT_FALSE(at_end);
  // Refilled so that bytes the short read does not deliver can be recognised.
  buffer.assign(kSize, '-');
  EXPECT_EQ(ReadRecord(file, buffer.data()), kIoReadPastEof);
  EXPECT_EQ(buffer, "ccc-----");  // the bytes there; the rest untouched
  ASSERT_EQ(RecordFileAtEnd(file, at_end), 0);
  EXPECT_TRUE(at_end);
  EXPECT_EQ(CloseRecordFile(file), 0);
  EXPECT_FALSE(file.is_open);
}

TEST_F(DosFileTest, AnEmptyFileIsAtItsEnd) {
  dir_.Write("EMPTY.DAT", "");
  RecordFile file;
  ASSERT_EQ(OpenRecordFile(file, "D:\\EMPTY.DAT", kSize), 0);
  bool at_end = false;
  ASSERT_EQ(RecordFileAtEnd(file, at_end), 0);
  EXPECT_TRUE(at_end);
}

TEST_F(DosFileTest, WritesSeeksAndReadsBack) {
  // Access 2 with each sharing value from 0 to 4, since sharing may decide whether reads are
  // buffered, and the results must not depend on it.
  for (std::uint8_t mode : {0x02, 0x12, 0x22, 0x32, 0x42}) {
    SCOPED_TRACE(mode);
    RecordFile file;
    ASSERT_EQ(CreateRecordFile(file, "D:\\NEW.DAT", kSize), 0);
    for (char c : {'x', 'y', 'z'}) ASSERT_EQ(WriteRecord(file, Record(c).data()), 0);
    ASSERT_EQ(CloseRecordFile(file), 0);
    EXPECT_EQ(dir_.Read("NEW.DAT"), Record('x') + Record('y') + Record('z'));

    FileMode = mode;
    ASSERT_EQ(OpenRecordFile(file, "D:\\NEW.DAT", kSize), 0);
    std::string buffer(kSize, 0);
    ASSERT_EQ(ReadRecord(file, buffer.data()), 0);  // fills any read-ahead
    // The position is now record 1, whatever amount was fetched from the host for the first read.
    // The write must land at byte 8, not where the host descriptor may have advanced to.
    ASSERT_EQ(WriteRecord(file, Record('Y').data()), 0);
    // Going back to the record just written shows that no stale copy of 'y' is served from data
    // read earlier.
    ASSERT_EQ(SeekRecord(file, 1), 0);
    ASSERT_EQ(ReadRecord(file, buffer.data()), 0);
    EXPECT_EQ(buffer, Record('Y'));
    ASSERT_EQ(SeekRecord(file, 0), 0);
    ASSERT_EQ(ReadRecord(file, buffer.data()), 0);
    EXPECT_EQ(buffer, Record('x'));
    // Record 3 starts at byte 24, exactly the file's length. Seeking there is allowed and counts
    // as the end.
    ASSERT_EQ(SeekRecord(file, 3), 0);
    bool at_end = false;
    ASSERT_EQ(RecordFileAtEnd(file, at_end), 0);
    EXPECT_TRUE(at_end);
    ASSERT_EQ(CloseRecordFile(file), 0);
    EXPECT_EQ(dir_.Read("NEW.DAT"), Record('x') + Record('Y') + Record('z'));
  }
}

TEST_F(DosFileTest, CreateReplacesTheEntryOfAnyCase) {
  dir_.Write("OLD.DAT", "old contents");
  RecordFile file;
  ASSERT_EQ(CreateRecordFile(file, "D:\\old.dat", kSize), 0);
  ASSERT_EQ(CloseRecordFile(file), 0);
  EXPECT_EQ(dir_.Read("OLD.DAT"), "");
  // Needs a host file system that tells case apart: the old entry was emptied under its own name,
  // and no second one was made beside it.
  EXPECT_FALSE(dir_.Exists("old.dat"));
}

TEST_F(DosFileTest, ALongScanReadsEveryRecordAcrossReadAheadBlocks) {
  // An odd size, so record boundaries drift across blocks of any even size and records get split
  // between them. 300 records make 534300 bytes.
  constexpr std::uint16_t kUserRecord = 1781;
  constexpr int kRecords = 300;
  std::string contents;
  // The fill wraps at 256, so record 256 looks like record 0. Neighbouring records still differ,
  // which is enough to catch a skipped or repeated one, and the check below wraps the same way.
  for (int i = 0; i < kRecords; ++i) contents += std::string(kUserRecord, static_cast<char>(i));
  dir_.Write("USERS.DAT", contents);
  RecordFile file;
  FileMode = 0x22;
  ASSERT_EQ(OpenRecordFile(file, "D:\\USERS.DAT", kUserRecord), 0);
  std::string buffer(kUserRecord, 0);
  int count = 0;
  bool at_end = false;
  // An error from the end test also stops the loop; the count afterwards is what tells that from a
  // real end.
  while (RecordFileAtEnd(file, at_end) == 0 && !at_end) {
    ASSERT_EQ(ReadRecord(file, buffer.data()), 0);
    ASSERT_EQ(buffer, std::string(kUserRecord, static_cast<char>(count))) << count;
    ++count;
  }
  EXPECT_EQ(count, kRecords);
}

// Reading in place gives the same records as reading into a buffer, with
// and without the read-ahead (deny write, deny none), and no record for a
// trailing partial one.
TEST_F(DosFileTest, ReadingInPlaceGivesEveryRecordAndNoPartialOne) {
  constexpr std::uint16_t kUserRecord = 1781;
  constexpr int kRecords = 100;
  std::string contents;
  for (int i = 0; i < kRecords; ++i) contents += std::string(kUserRecord, static_cast<char>(i));
  dir_.Write("USERS.DAT", contents + "partial");
  for (std::uint8_t mode : {0x22, 0x42}) {
    RecordFile file;
    FileMode = mode;
    ASSERT_EQ(OpenRecordFile(file, "D:\\USERS.DAT", kUserRecord), 0);
    for (int i = 0; i < kRecords; ++i) {
      const std::uint8_t* record = nullptr;
      ASSERT_EQ(ReadRecordInPlace(file, record), 0) << i;
      // The record is compared before the next read, so nothing here relies on the pointer staying
      // valid beyond that.
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(record), kUserRecord),
                std::string(kUserRecord, static_cast<char>(i)))
          << i;
    }
    // Starts as a non-null pointer, so the null expected after the failed read must have been
    // stored by the call.
    const std::uint8_t* record = reinterpret_cast<const std::uint8_t*>(&mode);
    EXPECT_EQ(ReadRecordInPlace(file, record), kIoReadPastEof);
    EXPECT_EQ(record, nullptr);
    bool at_end = false;
    ASSERT_EQ(RecordFileAtEnd(file, at_end), 0);
    // The failed read still consumes the 7 trailing bytes, leaving the position at the end as a
    // buffered read does.
    EXPECT_TRUE(at_end);
    ASSERT_EQ(CloseRecordFile(file), 0);
  }
  RecordFile closed;
  const std::uint8_t* record = nullptr;
  EXPECT_EQ(ReadRecordInPlace(closed, record), kIoFileNotOpen);
}

TEST_F(DosFileTest, AnOpenThatLetsOthersWriteSeesTheirWrites) {
  dir_.Write("SHARED.DAT", Record('a') + Record('b') + Record('c'));
  RecordFile reader, writer;
  FileMode = 0x42;
  ASSERT_EQ(OpenRecordFile(reader, "D:\\SHARED.DAT", kSize), 0);
  ASSERT_EQ(OpenRecordFile(writer, "D:\\SHARED.DAT", kSize), 0);
  std::string buffer(kSize, 0);
  // This read comes before the other open writes record 1. Had it also fetched and kept record 1,
  // the next read would return the old 'b'.
  ASSERT_EQ(ReadRecord(reader, buffer.data()), 0);
  ASSERT_EQ(SeekRecord(writer, 1), 0);
  ASSERT_EQ(WriteRecord(writer, Record('B').data()), 0);
  ASSERT_EQ(ReadRecord(reader, buffer.data()), 0);
  EXPECT_EQ(buffer, Record('B'));
}

// A field takes up to max_chars characters, and the next read goes on where it stopped. With 3,
// "0;10;21;32;43;5" splits into "0;1", "0;2", "1;3", "2;4", "3;5". A CR or Ctrl-Z is left unread,
// so reads after it keep giving an empty field without an error.
TEST_F(DosFileTest, TextFieldsStopBeforeCrAndCtrlZ) {
  struct Case {
    const char* name;
    std::string contents;
    std::size_t max_chars;
    std::vector<std::string> fields;  // successive reads
  };
  // The Ctrl-Z literal is in two pieces because a hex escape takes in all hex digits that follow,
  // and "cd" would become part of it.
  const Case cases[] = {
      {"five codes on one line", "0;10;21;32;43;5", 3, {"0;1", "0;2", "1;3", "2;4", "3;5", ""}},
      {"CR is never taken", "ab\r\ncd", 3, {"ab", "", ""}},
      {"Ctrl-Z ends the text",
       "ab\x1a"
       "cd",
       3,
       {"ab", ""}},
      {"LF is ordinary", "a\nb\nc", 3, {"a\nb", "\nc", ""}},
      {"end of file", "ab", 5, {"ab", ""}},
      {"empty file", "", 3, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("CODES.CFG", c.contents);
    TextFile file;
    ASSERT_EQ(OpenTextForInput(file, "D:\\codes.cfg"), 0);
    for (const std::string& expected : c.fields) {
      // Filled beforehand, so an empty result shows that the read cleared the field.
      CountedString field = "junk";
      EXPECT_EQ(ReadTextField(file, c.max_chars, field), 0);
      EXPECT_EQ(field, expected);
    }
    EXPECT_EQ(CloseTextFile(file), 0);
  }
}

TEST_F(DosFileTest, TextFieldsAcrossLargeInput) {
  std::string contents(40000, 'x');
  contents += "\r";
  dir_.Write("BIG.TXT", contents);
  TextFile file;
  ASSERT_EQ(OpenTextForInput(file, "D:\\BIG.TXT"), 0);
  std::size_t total = 0;
  CountedString field;
  // 156 fields of 255 characters and one of 220 make 40000; the next read stops at the CR at once,
  // and its empty field ends the loop.
  do {
    ASSERT_EQ(ReadTextField(file, 255, field), 0);
    total += field.size();
  } while (!field.empty());
  EXPECT_EQ(total, 40000u);
}

// Only WriteTextLine adds CR LF, so "sec" and "ond" join into one line and an empty line is a bare
// CR LF. The first create keeps the letter case it was given; the second, in another case, reaches
// the same entry.
TEST_F(DosFileTest, TextOutputEndsLinesWithCrLf) {
  TextFile file;
  ASSERT_EQ(CreateTextForOutput(file, "D:\\Top10.Asc"), 0);
  ASSERT_EQ(WriteTextLine(file, "first"), 0);
  ASSERT_EQ(WriteText(file, "sec"), 0);
  ASSERT_EQ(WriteTextLine(file, "ond"), 0);
  ASSERT_EQ(WriteTextLine(file, ""), 0);
  ASSERT_EQ(CloseTextFile(file), 0);
  EXPECT_EQ(dir_.Read("Top10.Asc"), "first\r\nsecond\r\n\r\n");

  // A second create replaces the contents.
  ASSERT_EQ(CreateTextForOutput(file, "D:\\TOP10.ASC"), 0);
  ASSERT_EQ(WriteText(file, std::string(100000, 'z')), 0);
  ASSERT_EQ(CloseTextFile(file), 0);
  EXPECT_EQ(dir_.Read("Top10.Asc"), std::string(100000, 'z'));
}

TEST_F(DosFileTest, AFailedFlushIsReportedAtClose) {
  HostSettings settings;
  // On Linux, /dev/full accepts an open but fails each write for lack of space.
  settings.drive_roots['D' - 'A'] = "/dev";
  UseHostSettings(settings);
  TextFile file;
  ASSERT_EQ(CreateTextForOutput(file, "D:\\FULL"), 0);
  // The line is short enough to stay in the buffer, so the write succeeds and the device's error
  // first shows when the close flushes. The file counts as closed even so.
  EXPECT_EQ(WriteTextLine(file, "no room"), 0);
  EXPECT_EQ(CloseTextFile(file), kIoDiskWriteError);
  EXPECT_FALSE(file.is_open);
}

// A FIFO or a socket never makes an open wait for a peer: every kind of open
// is refused with 5 at once.
TEST_F(DosFileTest, FifosAndSocketsAreRefusedWithoutBlocking) {
  ASSERT_EQ(mkfifo(dir_.File("FIFO.DAT").c_str(), 0644), 0);
  // Binding and listening give the socket a live entry in the directory, and the listener stays
  // open until the opens have been tried. A plain open of a FIFO for reading or for writing alone
  // would wait for the other end.
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir_.File("SOCKET.DAT");
  // The comparison is strict to leave room for the terminating zero that strcpy writes.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  for (const char* path : {"D:\\FIFO.DAT", "D:\\SOCKET.DAT"}) {
    SCOPED_TRACE(path);
    for (std::uint8_t mode : {0x40, 0x41, 0x42, 0x12}) {
      RecordFile file;
      FileMode = mode;
      // The mode is widened to int so that a failure prints a number rather than a character.
      EXPECT_EQ(OpenRecordFile(file, path, kSize), kDosAccessDenied) << int{mode};
    }
    RecordFile created;
    EXPECT_EQ(CreateRecordFile(created, path, kSize), kDosAccessDenied);
    TextFile in, out;
    EXPECT_EQ(OpenTextForInput(in, path), kDosAccessDenied);
    EXPECT_EQ(CreateTextForOutput(out, path), kDosAccessDenied);
  }
  close(listener);
}

// Text output replaces the old file only at a successful close: a link keeps
// pointing where it did, the new file keeps the old one's permissions, and
// output abandoned without its close leaves the old file as it was. No
// other name is left in the directory.
TEST_F(DosFileTest, TextOutputReplacesTheOldFileWhenClosed) {
  // Returns the first error. A failure before the close leaves the file abandoned, as in the block
  // below.
  auto write_all = [](const char* path, const std::string& text) {
    TextFile file;
    if (std::uint16_t error = CreateTextForOutput(file, path)) return error;
    if (std::uint16_t error = WriteText(file, text)) return error;
    return CloseTextFile(file);
  };
  dir_.Write("OLD.ASC", "old");
  // An unusual mode, so that a new file made with default permissions would be noticed.
  chmod(dir_.File("OLD.ASC").c_str(), 0640);
  {
    TextFile file;
    ASSERT_EQ(CreateTextForOutput(file, "D:\\OLD.ASC"), 0);
    // Too much to stay buffered, so output has reached the host before the close, yet the old name
    // must still show the old text.
    ASSERT_EQ(WriteText(file, std::string(100000, 'n')), 0);  // past one block
    EXPECT_EQ(dir_.Read("OLD.ASC"), "old") << "replaced before the close";
  }  // abandoned: never closed
  EXPECT_EQ(dir_.Read("OLD.ASC"), "old");
  ASSERT_EQ(write_all("D:\\OLD.ASC", "new"), 0);
  EXPECT_EQ(dir_.Read("OLD.ASC"), "new");
  struct stat st;
  ASSERT_EQ(stat(dir_.File("OLD.ASC").c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  dir_.Write("REAL/TARGET.ASC", "target");
  ASSERT_EQ(symlink("REAL/TARGET.ASC", dir_.File("LINK.ASC").c_str()), 0);
  // Link targets are taken from the link's own directory. REAL exists by now but NEW.ASC does not,
  // so writing through this link has to create the file inside REAL.
  ASSERT_EQ(symlink("REAL/NEW.ASC", dir_.File("DANGLE.ASC").c_str()), 0);
  ASSERT_EQ(write_all("D:\\LINK.ASC", "through the link"), 0);
  ASSERT_EQ(write_all("D:\\DANGLE.ASC", "made at the target"), 0);
  // readlink adds no terminating zero; the zeroed array and the size less one provide it.
  char target[64] = {};
  ASSERT_GT(readlink(dir_.File("LINK.ASC").c_str(), target, sizeof target - 1), 0);
  // A rename onto the link itself would have turned it into a plain file.
  EXPECT_STREQ(target, "REAL/TARGET.ASC");
  EXPECT_EQ(dir_.Read("REAL/TARGET.ASC"), "through the link");
  EXPECT_EQ(dir_.Read("REAL/NEW.ASC"), "made at the target");

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path()))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified, so names are sorted before the comparison. A leftover
  // temporary name would appear as a seventh entry.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DANGLE.ASC", "LINK.ASC", "NEW.ASC", "OLD.ASC", "REAL",
                                             "TARGET.ASC"}));
}

// A directory closed to new files, holding a bulletin its user may write:
// the bulletin is written in place, as before.
TEST_F(DosFileTest, ABulletinInADirectoryClosedToNewFilesIsWrittenInPlace) {
  dir_.Write("RO/TOP10.ASC", "old");
  // The file may be written by anyone, but the directory allows no new entry and no rename, so the
  // old file cannot be replaced by another one.
  chmod(dir_.File("RO/TOP10.ASC").c_str(), 0666);
  chmod(dir_.File("RO").c_str(), 0555);
  EXPECT_EQ(Unprivileged([] {
              TextFile file;
              if (std::uint16_t error = CreateTextForOutput(file, "D:\\RO\\TOP10.ASC"))
                return static_cast<int>(error);
              if (std::uint16_t error = WriteText(file, "new")) return static_cast<int>(error);
              return static_cast<int>(CloseTextFile(file));
            }),
            kDosOk);
  chmod(dir_.File("RO").c_str(), 0755);
  EXPECT_EQ(dir_.Read("RO/TOP10.ASC"), "new");
}

// A device is written in place: it is never renamed over.
TEST_F(DosFileTest, TextOutputToADeviceIsWrittenInPlace) {
  HostSettings settings;
  settings.drive_roots['D' - 'A'] = "/dev";
  UseHostSettings(settings);
  TextFile file;
  ASSERT_EQ(CreateTextForOutput(file, "D:\\NULL"), 0);
  EXPECT_EQ(WriteTextLine(file, "gone"), 0);
  EXPECT_EQ(CloseTextFile(file), 0);
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  // Replacing the name would have left a regular file where the character device was.
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Lookups ignore case here too. A plain file has the archive attribute, a directory only its own,
// and a host file without write permission adds read-only.
TEST_F(DosFileTest, AttributesOfAPath) {
  dir_.Write("SUB/FILE.TXT", "x");
  dir_.Write("RO.TXT", "x");
  chmod(dir_.File("RO.TXT").c_str(), 0444);
  struct Case {
    const char* path;
    std::uint16_t error;
    std::uint8_t attributes;
  };
  const Case cases[] = {
      {"D:\\SUB\\file.txt", 0, kAttrArchive},          {"D:\\sub", 0, kAttrDirectory},
      {"D:\\RO.TXT", 0, kAttrArchive | kAttrReadOnly}, {"D:\\NONE.TXT", kDosFileNotFound, 0},
      {"D:\\NONE\\X.TXT", kDosPathNotFound, 0},
  };
  for (const Case& c : cases) {
    // A value that matches none of the rows, so a success that stored nothing would fail the
    // check. On an error the attributes are not examined.
    std::uint8_t attributes = 0xEE;
    EXPECT_EQ(GetFileAttributes(c.path, attributes), c.error) << c.path;
    if (c.error == 0) {
      EXPECT_EQ(attributes, c.attributes) << c.path;
    }
  }
}

}  // namespace
