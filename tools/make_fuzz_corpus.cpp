// make_fuzz_corpus DIR: writes the seed inputs of the record fuzz targets
// below DIR (DIR/fuzz_drop_records/, ...), whole valid records made by the
// tests' record builders. make_fuzz_corpus --check DIR: says which of DIR's
// seeds differ from those the builders make now, and fails if any does.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "bbs_fixture.h"
#include "record_inputs.h"

namespace {

namespace fs = std::filesystem;
using fuzz::JoinRecordInput;
using test_support::RawRecord;

// Seed name -> input, per target.
using Corpus = std::map<std::string, std::map<std::string, std::string>>;

std::string ReadSeed(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Header(std::size_t size, const std::string& bytes) {
  std::string header = bytes;
  header.resize(size, '\0');
  return header;
}

void AddDropRecords(Corpus& corpus) {
  using namespace fuzz::drop_records;
  auto& seeds = corpus["fuzz_drop_records"];
  const auto header = [](std::uint8_t flags, char node, std::uint8_t minutes,
                         const std::string& colour) {
    return Header(kHeaderSize,
                  std::string{static_cast<char>(flags), node, 23, 58, static_cast<char>(minutes), 3,
                              static_cast<char>(colour.size())} +
                      colour);
  };
  const std::string drop = test_support::DropRecord(false, 30, true).bytes;
  const std::string config = test_support::NodeConfiguration().bytes;
  seeds["remote-caller"] = JoinRecordInput(
      {header(kDropPresent | kConfigPresent, 1, 2, "\x1b[0;1;36m"), {drop, config}});
  // A local caller whose time runs out, a sysop's name and a sequence longer than their rooms.
  RawRecord local = test_support::DropRecord(true, 1);
  local.Text(0, std::string(40, 'J'));
  seeds["local-caller-out-of-time"] = JoinRecordInput(
      {header(kDropPresent | kConfigPresent | kTimeLeftNotUpdated, 0, 90, "\x1b[0;30;47m\x1b[40m"),
       {local.bytes, test_support::NodeConfiguration(5, std::string(120, 'S')).bytes}});
  // Files cut inside their records and with a tail past them.
  seeds["short-and-long-files"] =
      JoinRecordInput({header(kDropPresent | kConfigPresent | kDropGoneBeforeSave, 9, 30, ""),
                       {drop.substr(0, 1318), config + std::string(40, 'T')}});
  seeds["directory-for-drop"] = JoinRecordInput(
      {header(kDropPresent | kConfigPresent | kDirectoryForDrop, 2, 0, "\x1b[5m"), {drop, config}});
}

void AddBoardFiles(Corpus& corpus) {
  using namespace fuzz::board_files;
  auto& seeds = corpus["fuzz_board_files"];
  const auto header = [](std::uint8_t first, std::uint8_t second, std::uint8_t flags) {
    return Header(kHeaderSize,
                  {static_cast<char>(first), static_cast<char>(second), static_cast<char>(flags)});
  };
  const std::string conferences =
      test_support::Conference("MAIN BOARD", "C:\\PCE\\MAIN\\", true).bytes +
      test_support::Conference("FILES", "C:\\PCE\\FILES\\", false, 4).bytes +
      test_support::Conference("LONG PATH", "C:\\" + std::string(90, 'M') + "\\", true, 5).bytes;
  const std::string totals = test_support::BoardTotalsRecord(123456, 17).bytes;
  seeds["three-conferences"] =
      JoinRecordInput({header(1, 3, kConferencesPresent | kTotalsPresent), {conferences, totals}});
  // A partial record after the conferences, conference 0 and one beyond the file.
  seeds["partial-record"] =
      JoinRecordInput({header(0, 4, kConferencesPresent | kTotalsPresent),
                       {conferences + conferences.substr(0, 300), totals.substr(0, 60)}});
  seeds["above-200-no-totals"] =
      JoinRecordInput({header(201, 2, kConferencesPresent), {conferences, totals}});
}

void AddUserFile(Corpus& corpus) {
  using namespace fuzz::user_file;
  using test_support::UserFileBytes;
  auto& seeds = corpus["fuzz_user_file"];
  const auto header = [](std::uint8_t flags, const std::string& sysop) {
    return Header(kHeaderSize,
                  std::string{static_cast<char>(flags), static_cast<char>(sysop.size())} + sysop);
  };
  seeds["two-users"] =
      JoinRecordInput({header(0, ""), {UserFileBytes({{"ANN", "OSLO", 5}, {"BOB", "RIGA", 9}})}});
  // The sysop among the users, names equal in their first 25 characters or
  // in another letter case, a length byte beyond the name's room.
  seeds["sysop-and-near-names"] =
      JoinRecordInput({header(kConfigLoaded, "JOHN DOE"),
                       {UserFileBytes({{"JOHN DOE", "HERE", 90},
                                       {"john doe", "THERE", 90},
                                       {"ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", "", 7},
                                       {"ABCDEFGHIJKLMNOPQRSTUVWXY9876", "", 7},
                                       {"ANN", "", 3, 255}})}});
  seeds["sysop-first-partial-record"] = JoinRecordInput(
      {header(kConfigLoaded | kSysopIsFirstUser, ""),
       {UserFileBytes({{"SYSOP", "BASE", 999}, {"ANN", "OSLO", 5}}) + std::string(100, 'x')}});
  seeds["beyond-the-table"] = JoinRecordInput(
      {header(kRepeatedUsers, ""),
       {UserFileBytes({{"ANN", "OSLO", 5}, {"BOB", "RIGA", 9}, {"CAROL", "", 9}})}});
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if (argc != 2 && !check) {
    std::fprintf(stderr, "usage: make_fuzz_corpus [--check] DIR\n");
    return 2;
  }
  const fs::path dir = argv[argc - 1];
  Corpus corpus;
  AddDropRecords(corpus);
  AddBoardFiles(corpus);
  AddUserFile(corpus);
  int differences = 0;
  for (const auto& [target, seeds] : corpus) {
    // Written afresh, so that no seed of an earlier version stays behind.
    if (!check) {
      fs::remove_all(dir / target);
      fs::create_directories(dir / target);
    }
    for (const auto& [name, bytes] : seeds) {
      const fs::path path = dir / target / name;
      if (!check) {
        std::ofstream(path, std::ios::binary) << bytes;
      } else if (!fs::is_regular_file(path) || ReadSeed(path) != bytes) {
        std::fprintf(stderr, "%s: not the seed the record builders make\n", path.c_str());
        ++differences;
      }
    }
    if (check && fs::is_directory(dir / target)) {
      for (const auto& entry : fs::directory_iterator(dir / target)) {
        if (seeds.count(entry.path().filename().string()) == 0) {
          std::fprintf(stderr, "%s: a seed the record builders do not make\n",
                       entry.path().c_str());
          ++differences;
        }
      }
    }
  }
  if (differences != 0)
    std::fprintf(stderr, "Remake the seeds with: make_fuzz_corpus %s\n", dir.c_str());
  return differences == 0 ? 0 : 1;
}
