// make_demo_bbs DIR: writes a small demo BBS below DIR (the root of drive C
// for the demo run): BBS\USERS.DAT, the node configurations PCE\EXPRESS.CF0
// and PCE\EXPRESS.CF1, node 1's drop record PCE\PCEDOOR.DA1 for a caller on
// COM1 through the FOSSIL driver, and MOSSGATE.CFG. The output is the same
// on every run.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kUserRecordSize = 1781;
constexpr std::size_t kNodeConfigSize = 15211;
constexpr std::size_t kDoorRecordSize = 1704;
constexpr std::uint8_t kFossilComDriver = 3;

struct DemoUser {
  const char* name;
  const char* location;
  std::uint16_t calls;
};

constexpr const char* kSysopName = "GRETA HOLLOWAY";

// The sysop has the most calls of all and is still left out of the bulletin;
// several users share a count, and one name is longer than the 25 shown.
const DemoUser kUsers[] = {
    {"GRETA HOLLOWAY", "FENWICK HARBOUR, ME", 4127},
    {"TOMASZ WIERZBICKI", "LODZ, POLAND", 812},
    {"DELPHINE ARCHAMBAULT", "TROIS-RIVIERES, QC", 1530},
    {"RUFUS PENDERGAST", "ASHBY DE LA ZOUCH, UK", 97},
    {"MIRIAM OKONKWO", "CEDAR FALLS, IA", 1530},
    {"BJORN HALVORSEN", "TROMSO, NORWAY", 244},
    {"CASSIUS WHITLEY-BRAMBLETON", "NEW BRAMBLETON, VT", 1650},
    {"LENA FUCHSBERGER", "KLAGENFURT, AUSTRIA", 38},
    {"ORVILLE TACKETT", "BOWLING GREEN, KY", 1999},
    {"PRIYA RAMACHANDRAN", "SUNNYVALE, CA", 431},
    {"HECTOR VALDEZ", "LAS CRUCES, NM", 812},
    {"IMOGEN STRATFORD", "BATH, UK", 15},
    {"KAZUO MIYAMOTO", "SENDAI, JAPAN", 303},
    {"WILHELMINA DOORNBOS", "GRONINGEN, NL", 1121},
    {"JEBEDIAH COLTRANE", "MOSS BLUFF, LA", 59},
    {"SVETLANA ORLOVA", "TALLINN, ESTONIA", 777},
    {"AUGUSTIN FERREIRA", "COIMBRA, PORTUGAL", 0},
    {"NADIA BELKACEM", "MARSEILLE, FRANCE", 2450},
    {"THEODORE QUILLFEATHER", "SALEM, MA", 812},
    {"ROSALIND MBEKI", "DURBAN, SOUTH AFRICA", 129},
    {"EZRA LINDQVIST", "UPPSALA, SWEDEN", 1121},
    {"MARGUERITE DUVALL", "BATON ROUGE, LA", 402},
    {"FINNEGAN O'SHAUGHNESSY", "GALWAY, IRELAND", 1876},
    {"YUSUF DEMIRCI", "IZMIR, TURKEY", 211},
    {"CORDELIA BLACKWOOD", "HALIFAX, NS", 3001},
    {"ISIDORE KRUPNIK", "WINNIPEG, MB", 86},
    {"PERPETUA NAKASHIMA", "HILO, HI", 1530},
    {"GUNNAR THORSTEINSSON", "AKUREYRI, ICELAND", 555},
    {"OCTAVIA RENWICK", "PORTLAND, OR", 2450},
    {"BARNABY FITZWILLIAM", "CHELTENHAM, UK", 7},
    {"LUDMILA HORAKOVA", "BRNO, CZECHIA", 940},
    {"SILAS MCGILLICUDDY", "DULUTH, MN", 1998},
    {"ANASTASIA PAPADOPOULOS", "THESSALONIKI, GREECE", 333},
    {"WENDELL ABERNATHY", "TUPELO, MS", 1121},
    {"SOLVEIG ESKELAND", "BERGEN, NORWAY", 64},
    {"MAXIMILIAN GRUBER", "LINZ, AUSTRIA", 2012},
};

// A counted string: the length byte, then the characters.
void PutText(std::string& record, std::size_t offset, const std::string& text) {
  record[offset] = static_cast<char>(text.size());
  record.replace(offset + 1, text.size(), text);
}

void PutWord(std::string& record, std::size_t offset, std::uint16_t value) {
  record[offset] = static_cast<char>(value & 0xFF);
  record[offset + 1] = static_cast<char>(value >> 8);
}

void PutLong(std::string& record, std::size_t offset, std::uint32_t value) {
  PutWord(record, offset, static_cast<std::uint16_t>(value & 0xFFFF));
  PutWord(record, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

bool WriteBytes(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "make_demo_bbs: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

std::string UserFile() {
  std::string bytes;
  for (const DemoUser& user : kUsers) {
    std::string record(kUserRecordSize, '\0');
    PutText(record, 0, std::string(user.name).substr(0, 30));
    PutText(record, 31, user.location);
    PutWord(record, 945, user.calls);
    bytes += record;
  }
  return bytes;
}

std::string NodeConfig() {
  std::string record(kNodeConfigSize, '\0');
  PutText(record, 501, "THE MOSSY GATE BBS");
  PutText(record, 532, kSysopName);
  PutText(record, 5271, "FENWICK HARBOUR, ME");
  return record;
}

// Node 1's drop record: a caller on line (not at the node's keyboard) on
// COM1 through the FOSSIL driver, with ANSI and an hour left.
std::string DropRecord() {
  std::string record(kDoorRecordSize, '\0');
  PutText(record, 0, "TOMASZ WIERZBICKI");
  PutText(record, 31, "LODZ, POLAND");
  PutWord(record, 1143, 20);        // security level
  PutWord(record, 1147, 812);       // calls
  record[1306] = 1;                 // COM1
  PutLong(record, 1307, 38400);     // baud rate
  record[1316] = 1;                 // node number
  PutWord(record, 1317, 60);        // minutes left
  record[1319] = 1;                 // ANSI graphics
  record[1383] = 0;                 // not a local login
  record[1384] = kFossilComDriver;  // the port's driver
  return record;
}

// Five pipe codes of three characters each, expanded by the BBS when it shows
// the bulletin: frame bright blue, logo bright cyan, list grey, labels yellow,
// and a black background to open with.
std::string ColourConfig() {
  return "|09|11|07|14|40\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: make_demo_bbs DIR\n";
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // A word starting with '-' is an option this tool does not have, never a
  // directory to fill.
  if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  fs::path dir = argv[1];
  bool ok = WriteBytes(dir / "BBS" / "USERS.DAT", UserFile()) &&
            WriteBytes(dir / "PCE" / "EXPRESS.CF0", NodeConfig()) &&
            WriteBytes(dir / "PCE" / "EXPRESS.CF1", NodeConfig()) &&
            WriteBytes(dir / "PCE" / "PCEDOOR.DA1", DropRecord()) &&
            WriteBytes(dir / "MOSSGATE.CFG", ColourConfig());
  return ok ? 0 : 1;
}
