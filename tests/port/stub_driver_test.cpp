// The stub driver answers 8905 on every entry but the error routine and
// writes no output parameter; the PS/2-class check reads the BIOS model byte
// and the INT 15h C0h configuration table.
#include "port/stub_driver.h"

#include <gtest/gtest.h>

#include "platform/pc/machine.h"
#include "port/port_interface.h"
#include "port_test_pc.h"

namespace {

// Only its address matters: it is compared after the stubs are installed.
void SentinelReport(PortRecord*, std::uint16_t) {}

TEST(StubDriver, EveryEntryAnswersNoDriverAndLeavesOutputsAlone) {
  port_test::StartPc(false);
  // Set before the install, so that a stub driver that filled this entry too would be noticed.
  PortOps.PortReportError = SentinelReport;
  InstallStubDriver();
  EXPECT_EQ(PortOps.PortReportError, SentinelReport) << "the error routine is never a stub";

  PortRecord record;
  PortRecord* port = &record;
  // Several entries take the record pointer by reference and could replace or clear it, so a copy
  // is kept for the comparison at the end.
  PortRecord* const original = port;
  std::int32_t baud = 1234;
  // The start values differ from one another and are mostly nonzero, so an entry that cleared its
  // outputs or stored an answer in them would show up below.
  std::uint8_t b1 = 11, b2 = 22, b3 = 33;
  bool f1 = true, f2 = false;
  std::uint16_t w1 = 1, w2 = 2, w3 = 3, w4 = 4;
  SavedUartState state;

  // One signature lets procedures and functions share the table. A procedure's wrapper returns 0
  // itself, so for those rows only the status check says anything; for functions the 0 is the
  // stub's own answer.
  struct Entry {
    const char* name;
    std::function<std::uint32_t()> call;  // the answer, 0 for none
  };
  // The wrappers capture by reference and all work on the same variables. A value written by any
  // entry therefore stays visible until the checks after the loop.
  const Entry entries[] = {
      {"OpenWithSettings",
       [&] {
         PortOps.PortOpenWithSettings(port, 0, 2400, 0, 8, 1, 10, 10, 0);
         return 0u;
       }},
      {"Open",
       [&] {
         PortOps.PortOpen(port, 0, 10, 10);
         return 0u;
       }},
      {"Close",
       [&] {
         PortOps.PortClose(port);
         return 0u;
       }},
      {"SetLine",
       [&] {
         PortOps.PortSetLine(port, 2400, 0, 8, 1);
         return 0u;
       }},
      {"GetLine",
       [&] {
         // b1 is an output here and again in GetChar and PeekChar, so its one check after the loop
         // covers all three entries.
         PortOps.PortGetLine(port, baud, b1, b2, b3, true);
         return 0u;
       }},
      {"SetModemControl",
       [&] {
         PortOps.PortSetModemControl(port, true, true);
         return 0u;
       }},
      {"GetModemControl",
       [&] {
         PortOps.PortGetModemControl(port, f1, f2);
         return 0u;
       }},
      {"GetChar",
       [&] {
         PortOps.PortGetChar(port, b1);
         return 0u;
       }},
      {"PeekChar",
       [&] {
         PortOps.PortPeekChar(port, b1, 1);
         return 0u;
       }},
      {"PutChar",
       [&] {
         PortOps.PortPutChar(port, 65);
         return 0u;
       }},
      {"StartTransmit",
       [&] {
         PortOps.PortStartTransmit(port);
         return 0u;
       }},
      {"CharReady", [&] { return std::uint32_t(PortOps.PortCharReady(port)); }},
      {"TransmitReady", [&] { return std::uint32_t(PortOps.PortTransmitReady(port)); }},
      {"SendBreak",
       [&] {
         PortOps.PortSendBreak(port);
         return 0u;
       }},
      {"Activate",
       [&] {
         PortOps.PortActivate(port, true);
         return 0u;
       }},
      {"Deactivate",
       [&] {
         PortOps.PortDeactivate(port, true);
         return 0u;
       }},
      {"SaveState",
       [&] {
         PortOps.PortSaveState(port, state);
         return 0u;
       }},
      {"RestoreState",
       [&] {
         PortOps.PortRestoreState(port, state);
         return 0u;
       }},
      {"LineStatus", [&] { return std::uint32_t(PortOps.PortLineStatus(port)); }},
      {"ModemStatus", [&] { return std::uint32_t(PortOps.PortModemStatus(port)); }},
      {"HardwareFlow",
       [&] {
         PortOps.PortHardwareFlow(port, true, 1, 2, 10);
         return 0u;
       }},
      {"HardwareFlowState", [&] { return std::uint32_t(PortOps.PortHardwareFlowState(port)); }},
      {"SoftwareFlow",
       [&] {
         PortOps.PortSoftwareFlow(port, true, 1, 2, 3);
         return 0u;
       }},
      {"SoftwareFlowState", [&] { return std::uint32_t(PortOps.PortSoftwareFlowState(port)); }},
      {"FlowCharacters",
       [&] {
         PortOps.PortFlowCharacters(port, 17, 19, true);
         return 0u;
       }},
      {"BufferStatus",
       [&] {
         PortOps.PortBufferStatus(port, w1, w2, w3, w4);
         return 0u;
       }},
      {"Flush",
       [&] {
         PortOps.PortFlush(port, true, true);
         return 0u;
       }},
      {"SetDefaults",
       [&] {
         // This entry takes a port index and no record, yet it must report the missing driver like
         // the others.
         PortOps.PortSetDefaults(0, 0x3F8, 4, 12);
         return 0u;
       }},
  };
  // Guards against a forgotten row: the loop can only test the entries that are listed.
  EXPECT_EQ(std::size(entries), 28u) << "29 entries less the error routine";
  for (const Entry& e : entries) {
    // Cleared before each call, or the code left by the previous entry would hide one that sets no
    // status.
    PortStatus = 0;
    EXPECT_EQ(e.call(), 0u) << e.name;
    EXPECT_EQ(PortStatus, kPortNoDriver) << e.name;
  }
  EXPECT_EQ(port, original);
  EXPECT_EQ(baud, 1234);
  EXPECT_EQ(b1, 11);
  EXPECT_EQ(b2, 22);
  EXPECT_EQ(b3, 33);
  EXPECT_TRUE(f1);
  EXPECT_FALSE(f2);
  // 1 + 2 + 3 + 4 is 10, so one sum stands for the four counters.
  EXPECT_EQ(w1 + w2 + w3 + w4, 10);
}

// Uses the BIOS that the emulated PC brings up for each model; the next test replaces that BIOS to
// reach the single decisions.
TEST(MachineCheck, OnlyPs2ClassBiosesAnswerTrue) {
  struct Case {
    MachineModel model;
    bool ps2;
  };
  const Case cases[] = {{MachineModel::kPc, false},
                        {MachineModel::kXt, false},
                        {MachineModel::kAt, false},
                        {MachineModel::kPs2, true}};
  for (const Case& c : cases) {
    port_test::StartPc(false, c.model);
    EXPECT_EQ(MachineIsPs2Class(), c.ps2) << static_cast<int>(c.model);
  }
}

// A BIOS of our own making for the configuration-table cases.
constexpr std::uint16_t kTableSegment = 0x3000;
// The interrupt handler is a plain function, so the test passes the wanted carry in and learns of
// the call through these two globals. Both are set again for every case.
bool int15_called = false;
bool answer_carry = false;
void ConfigurationBios(Registers& r) {
  // Noted before the function number is looked at, so any INT 15h call counts, not just C0h.
  int15_called = true;
  if (r.ah() != 0xC0) return;
  r.carry = answer_carry;
  // ES:BX points at 3000:0010. The model byte is at offset 2 of the table and the submodel at
  // offset 3, which is why the test pokes 0x12 and 0x13.
  r.es = kTableSegment;
  r.bx = 0x10;
}

TEST(MachineCheck, ReadsModelAndSubmodelFromTheConfigurationTable) {
  struct Case {
    std::uint8_t model_byte;  // at F000:FFFE
    std::uint8_t table_model, table_submodel;
    bool carry;
    bool ps2;
    bool calls_bios;
  };
  // The PC and XT rows carry a table that would answer true, as the Model 80 row shows, so their
  // false proves that the model byte alone decided. For model FC the border lies between submodels
  // 3 and 4. The carry row repeats the Model 50 bytes, so only the carry flag can make the
  // difference.
  const Case cases[] = {
      {0xFF, 0xF8, 0x00, false, false, false},  // PC: no configuration call at all
      {0xFE, 0xF8, 0x00, false, false, false},  // XT
      {0xFC, 0xFC, 0x00, false, false, true},   // AT
      {0xFC, 0xFC, 0x03, false, false, true},   // AT, submodel 3
      {0xFC, 0xFC, 0x04, false, true, true},    // PS/2 Model 50
      {0xFC, 0xFC, 0x05, false, true, true},    // PS/2 Model 60
      {0xF8, 0xF8, 0x00, false, true, true},    // PS/2 Model 80
      {0xF8, 0xF8, 0x80, false, false, true},   // submodel bit 7
      {0xFC, 0xFC, 0x04, true, false, true},    // carry: no table
  };
  for (const Case& c : cases) {
    // The machine is started anew first; the pokes and the vector then replace what the start put
    // in place.
    port_test::StartPc(false);
    PokeByte(0xF000, 0xFFFE, c.model_byte);
    PokeByte(kTableSegment, 0x12, c.table_model);
    PokeByte(kTableSegment, 0x13, c.table_submodel);
    answer_carry = c.carry;
    int15_called = false;
    SetIntVec(0x15, ConfigurationBios);
    EXPECT_EQ(MachineIsPs2Class(), c.ps2) << int(c.model_byte) << "/" << int(c.table_submodel);
    EXPECT_EQ(int15_called, c.calls_bios) << int(c.model_byte);
  }
}

void SilentBios(Registers&) {}

// A BIOS without the call may return with carry clear and the registers untouched. ES:BX of zero
// must then count as no table, or bytes of the interrupt vector table at 0000:0000 would be taken
// for model and submodel.
TEST(MachineCheck, ABiosThatLeavesEsBxZeroIsNoPs2) {
  port_test::StartPc(false);
  SetIntVec(0x15, SilentBios);
  EXPECT_FALSE(MachineIsPs2Class());
}

}  // namespace
