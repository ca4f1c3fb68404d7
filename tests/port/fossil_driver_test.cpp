// The FOSSIL port driver over the resident FOSSIL driver, with a fake line:
// which INT 14h functions each operation calls, what it makes of the
// answers, and the resident driver's buffers, status bytes and flow control.
#include "port/fossil_driver.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_attachment.h"
#include "platform/dos/halt.h"
#include "platform/pc/devices.h"
#include "platform/pc/machine.h"
#include "platform/pc/serial_hardware.h"
#include "port/port_interface.h"
#include "port_test_pc.h"

namespace {

using port_test::FakeAttachment;

// One INT 14h request as the driver under test issued it: the function number in AH and its
// argument in AL. The defaulted comparison lets a test match a whole sequence of requests against
// an expected list.
struct Call {
  std::uint8_t ah, al;
  bool operator==(const Call&) const = default;
};
std::vector<Call> calls;
InterruptHandler resident = nullptr;
// Sits in the INT 14h vector in front of the resident driver. AH and AL are noted before the call
// is passed on, because the resident driver returns its answer in the same registers. Calls a test
// makes through Int14 are recorded too, so a test that compares the whole list has to clear it
// first or make no direct calls.
void RecordingInt14(Registers& r) {
  calls.push_back({r.ah(), r.al()});
  resident(r);
}

// Calls the resident driver directly, bypassing the port layer; dx is the port number, 0 for COM1.
// AX goes in holding the function and argument, so a call nobody answers returns it as it was:
// function 4 with AL 0 comes back as 0x0400.
Registers Int14(std::uint8_t ah, std::uint8_t al = 0, std::uint16_t dx = 0) {
  Registers r;
  r.set_ah(ah);
  r.set_al(al);
  r.dx = dx;
  Intr(0x14, r);
  return r;
}

// Shared by the whole program, not reset by the fixture, so a test that counts errors sets it to
// zero itself.
int hook_calls = 0;
void CountingHook(void*, std::uint16_t&) {
  ++hook_calls;
}

// Each test gets an open FOSSIL port on COM1 with the fake line behind it. PortOps calls go
// through the port driver to INT 14h, where they are recorded, then to the resident driver and the
// line, so a test can check the request, the port record and the bytes on the line separately.
class FossilDriver : public testing::Test {
 protected:
  FakeAttachment line;
  PortRecord* port = nullptr;

  void SetUp() override {
    port_test::StartPc(true);
    SetComAttachment(0, &line);
    StartPortLayer();
    InstallFossilDriver();
    // The vector is read only after the FOSSIL is installed and before it is replaced, so
    // RecordingInt14 forwards to the resident driver and not to itself.
    resident = GetIntVec(0x14);
    ASSERT_NE(resident, nullptr);
    SetIntVec(0x14, RecordingInt14);
    PortOps.PortOpen(port, 0, 5000, 5000);
    ASSERT_EQ(PortStatus, 0);
    ASSERT_NE(port, nullptr);
    // Opening the port makes INT 14h calls of its own; dropping them lets each test see only what
    // it causes.
    calls.clear();
  }
  void TearDown() override {
    // PortClose sets the pointer to null, so a test that closed the port itself is not followed by
    // a second close. The port is closed while the line is still attached, and the line is
    // detached before the fixture destroys it.
    if (port != nullptr) PortOps.PortClose(port);
    SetComAttachment(0, nullptr);
  }
  // Fills the resident driver's output buffer while the line takes nothing.
  void HoldOutput(int bytes) {
    // With no room the fake line also reports CTS low, which shows in the status bytes. The
    // setting stays after the helper returns, so repeated calls add up: 92 bytes and then 1 leave
    // 93 waiting.
    line.room = 0;
    // Function 11 queues without waiting and answers AX 1 when the byte was accepted. The buffer
    // holds 1024 bytes, so asking for more than is free fails here; the assertion leaves this
    // helper only, not the calling test.
    for (int i = 0; i < bytes; ++i) ASSERT_EQ(Int14(11, 'x').ax, 1);
  }
};

TEST_F(FossilDriver, OpenRegistersAFossilPortWithTheDriversLineSettings) {
  EXPECT_EQ(port->RegistryIndex, 9);
  EXPECT_EQ(PortRegistry[9], port);
  EXPECT_EQ(port->Options, 119 | 40960);
  // The 5000 asked for in SetUp is not kept: the record reads 65535 for both sizes, whatever the
  // caller passed.
  EXPECT_EQ(port->ReceiveSize, 65535);
  EXPECT_EQ(port->TransmitSize, 65535);
  EXPECT_EQ(port->LineBaud, 38400);
  EXPECT_EQ(port->DataBits, 8);
  EXPECT_EQ(port->CloseProc, PortOps.PortClose);
  EXPECT_TRUE(line.dtr) << "initialising the FOSSIL raises DTR";

  PortRecord* second = nullptr;
  PortOps.PortOpen(second, 0, 10, 10);
  EXPECT_EQ(second->RegistryIndex, 10);
  PortOps.PortClose(second);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(PortRegistry[10], nullptr);
}

TEST_F(FossilDriver, APortWithoutAFossilIsRefused) {
  PortRecord* other = nullptr;
  PortOps.PortOpen(other, 1, 5000, 5000);  // COM2 has no line
  EXPECT_EQ(PortStatus, kPortNoFossil);
  EXPECT_EQ(other, nullptr);

  Registers r = Int14(4, 0, 1);
  EXPECT_EQ(r.ax, 0x0400) << "no FOSSIL answers: AX unchanged";
  r = Int14(4, 0, 0);
  EXPECT_EQ(r.ax, 0x1954);
  EXPECT_EQ(r.bx & 0xFF, 0x1B) << "highest function";
}

TEST_F(FossilDriver, AFullRegistryIsReported) {
  std::vector<PortRecord*> taken;
  // The fixture's port already holds entry 9, so filling 10 up to kPortRegistrySize leaves nothing
  // for the next open.
  for (int i = 10; i <= kPortRegistrySize; ++i) {
    PortRecord* p = nullptr;
    PortOps.PortOpen(p, 0, 10, 10);
    ASSERT_EQ(PortStatus, 0);
    taken.push_back(p);
  }
  PortRecord* extra = nullptr;
  PortOps.PortOpen(extra, 0, 10, 10);
  EXPECT_EQ(PortStatus, kPortNoRegistryEntry);
  EXPECT_EQ(extra, nullptr);
  // Taken by reference so that PortClose can null the stored pointers.
  for (PortRecord*& p : taken) PortOps.PortClose(p);
}

TEST_F(FossilDriver, SetLineBuildsTheParameterByte) {
  struct Case {
    std::int32_t baud;
    std::uint8_t parity, data, stop;
    std::uint16_t status;
    std::uint8_t parameter_byte;  // sent with function 0 (when status is 0)
    std::int32_t line_baud;       // LineBaud afterwards
  };
  // The parameter byte holds the rate code in bits 7-5, parity in bits 4-3, two stop bits in bit 2
  // and the data bits in bits 1-0. 0xBA is 101 11 0 10: 2400 baud, even, one stop bit, 7 data
  // bits. 19200 and 38400 use codes 0 and 1. The rows depend on their order: baud 0 reuses the
  // 2400 of the row before, and the refused rows must leave 38400 standing without calling the
  // FOSSIL.
  const Case cases[] = {
      {9600, 0, 8, 1, 0, 0xE3, 9600},
      {2400, 2, 7, 1, 0, 0xBA, 2400},
      {0, 1, 8, 2, 0, 0xAF, 2400},  // baud 0 keeps the code of the current rate (2400)
      {19200, 0, 8, 1, 0, 0x03, 19200},
      {38400, 0, 8, 1, 0, 0x23, 38400},
      {57600, 0, 8, 1, kPortFossilBadBaud, 0, 38400},
      {300, 3, 8, 1, kPortFossilMarkSpace, 0, 38400},
      {300, 4, 8, 1, kPortFossilMarkSpace, 0, 38400},
      {300, 0, 9, 1, kPortBadArgument, 0, 38400},
  };
  for (const Case& c : cases) {
    calls.clear();
    PortOps.PortSetLine(port, c.baud, c.parity, c.data, c.stop);
    EXPECT_EQ(PortStatus, c.status) << c.baud;
    if (c.status == 0) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0], (Call{0, c.parameter_byte})) << c.baud;
      EXPECT_EQ(port->Parity, c.parity);
    } else {
      EXPECT_TRUE(calls.empty()) << c.baud;
    }
    EXPECT_EQ(port->LineBaud, c.line_baud) << c.baud;
  }
  PortOps.PortSetLine(port, 2400, 2, 7, 2);
  EXPECT_EQ(line.baud, 2400u);
  EXPECT_EQ(line.parity, 'E');
  EXPECT_EQ(line.data_bits, 7);
  EXPECT_EQ(line.stop_bits, 2);
}

TEST_F(FossilDriver, LineFromHardwareTakesTheBaudCodeOnly) {
  // 224 is 111 00 0 00. Sent straight to the resident driver, it changes the line without the port
  // record knowing, so the two PortGetLine calls can differ. Reading from the hardware gives 9600
  // but reports no parity, 8 data bits and 1 stop bit instead of the 5 data bits set here.
  Int14(0, 224);  // 9600 baud, 5 data bits
  std::int32_t baud = 0;
  std::uint8_t parity = 9, data = 9, stop = 9;
  PortOps.PortGetLine(port, baud, parity, data, stop, true);
  EXPECT_EQ(baud, 9600);
  EXPECT_EQ(parity, 0);
  EXPECT_EQ(data, 8);
  EXPECT_EQ(stop, 1);
  PortOps.PortGetLine(port, baud, parity, data, stop, false);
  EXPECT_EQ(baud, 38400) << "the stored rate";
}

TEST_F(FossilDriver, BufferStatusReportsOutputFreeAsNearlyEmptyOrNot) {
  // Without the raw option the free count is only a verdict: 65535 when more than 90% is free,
  // otherwise 0. The percentage is a whole number, so 931 * 100 / 1024 = 90.9 counts as 90 and
  // fails the test.
  PortClearOptions(port, kOptionFossilRawFree | kOptionFossilCountFix);
  std::uint16_t receive_free, transmit_free, receive_used, transmit_used;
  HoldOutput(92);  // 932 of 1024 free: 91% > 90%
  PortOps.PortBufferStatus(port, receive_free, transmit_free, receive_used, transmit_used);
  EXPECT_EQ(transmit_free, 65535);
  EXPECT_EQ(transmit_used, 92);
  HoldOutput(1);  // 931 free: 90% is not more than 90%
  PortOps.PortBufferStatus(port, receive_free, transmit_free, receive_used, transmit_used);
  EXPECT_EQ(transmit_free, 0);

  PortSetOptions(port, kOptionFossilRawFree);
  PortOps.PortBufferStatus(port, receive_free, transmit_free, receive_used, transmit_used);
  EXPECT_EQ(transmit_free, 931);

  line.Send("0123456789");
  // The status request behind PortCharReady makes the resident driver take the ten bytes off the
  // line; the counts that follow are then 1024 - 10 = 1014 free and 10 used.
  PortOps.PortCharReady(port);
  PortOps.PortBufferStatus(port, receive_free, transmit_free, receive_used, transmit_used);
  EXPECT_EQ(receive_free, 1014);
  EXPECT_EQ(receive_used, 10);
}

TEST_F(FossilDriver, CountFixReadsOneByteAsNone) {
  // The count fix is already on after opening, so one queued byte reads as an empty buffer, 1024
  // free and 0 used. Clearing it further down shows the true 1023 and 1.
  PortSetOptions(port, kOptionFossilRawFree);
  std::uint16_t receive_free, transmit_free, receive_used, transmit_used;
  HoldOutput(1);
  PortOps.PortBufferStatus(port, receive_free, transmit_free, receive_used, transmit_used);
  EXPECT_EQ(transmit_free, 1024);
  EXPECT_EQ(transmit_used, 0);
  PortClearOptions(port, kOptionFossilCountFix);
  PortOps.PortBufferStatus(port, receive_free, transmit_free, receive_used, transmit_used);
  EXPECT_EQ(transmit_free, 1023);
  EXPECT_EQ(transmit_used, 1);
}

TEST_F(FossilDriver, ReadingAndPeeking) {
  std::uint8_t byte = 42;
  PortOps.PortGetChar(port, byte);
  EXPECT_EQ(PortStatus, 12922);
  EXPECT_EQ(byte, 42) << "nothing read, nothing written";
  PortOps.PortPeekChar(port, byte, 1);
  EXPECT_EQ(PortStatus, 12922);

  line.Send("AB");
  // Only position 1, the next byte, can be peeked. Any other position tried here gives 255 and an
  // argument error and leaves the data in place, as the following reads of A and B show.
  PortOps.PortPeekChar(port, byte, 2);
  EXPECT_EQ(byte, 255);
  EXPECT_EQ(PortStatus, kPortBadArgument);
  PortOps.PortPeekChar(port, byte, 1);
  EXPECT_EQ(PortStatus, 0);
  EXPECT_EQ(byte, 'A');
  EXPECT_TRUE(PortOps.PortCharReady(port));
  PortOps.PortGetChar(port, byte);
  EXPECT_EQ(byte, 'A');
  PortOps.PortGetChar(port, byte);
  EXPECT_EQ(PortStatus, 0);
  EXPECT_EQ(byte, 'B');
  EXPECT_FALSE(PortOps.PortCharReady(port));
  EXPECT_EQ(calls.back(), (Call{3, 0}));
}

TEST_F(FossilDriver, PutCharWaitsOnlyWithOption8192) {
  // The option picks the function: 11 queues the byte or fails at once, 1 waits for room. With the
  // buffer full and the option off, the byte is refused with 12921 instead of blocking.
  PortClearOptions(port, kOptionFossilTransmitWait);
  PortOps.PortPutChar(port, 'a');
  EXPECT_EQ(calls.back(), (Call{11, 'a'}));
  PortSetOptions(port, kOptionFossilTransmitWait);
  PortOps.PortPutChar(port, 'b');
  EXPECT_EQ(calls.back(), (Call{1, 'b'}));
  EXPECT_EQ(line.to_remote, "ab");
  EXPECT_TRUE(port->ModemStatus & 0x80) << "status of the transmit call stored";

  PortClearOptions(port, kOptionFossilTransmitWait);
  HoldOutput(1024);
  EXPECT_FALSE(PortOps.PortTransmitReady(port));
  PortOps.PortPutChar(port, 'c');
  EXPECT_EQ(PortStatus, 12921);
}

TEST_F(FossilDriver, TransmitWithWaitGivesUpWhenTheCarrierGoes) {
  PortSetOptions(port, kOptionFossilTransmitWait);
  HoldOutput(1024);
  // The line takes nothing and the buffer is full, so no room can ever appear. Carrier has to be
  // gone before the call; its loss is what ends the wait, reported as the timeout bit 0x80 in the
  // line status.
  line.lines.dcd = false;
  PortOps.PortPutChar(port, 'z');  // returns instead of waiting for ever
  EXPECT_TRUE(port->LineStatus & 0x80);
}

TEST_F(FossilDriver, FlowControlCalls) {
  struct Step {
    const char* name;
    std::function<void()> action;
    std::vector<Call> sent;
    std::uint16_t status;
  };
  // The steps run in order on one port, and each request carries the whole flow state: 2 for
  // RTS/CTS, 1 for obeying the remote's XON/XOFF, 8 for sending them. Software flow both ways on
  // top of hardware flow is therefore 8 + 2 + 1 = 11, and switching hardware off later leaves 1.
  // The refused RTS-only request sends nothing and keeps the 2.
  const Step steps[] = {
      {"hardware on, lines 10", [&] { PortSetHardwareFlow(port, 4000, 500, 10); }, {{15, 2}}, 0},
      {"hardware on, RTS only",
       [&] { PortOps.PortHardwareFlow(port, true, 1, 1, 2); },
       {},
       kPortFossilFlowLines},
      {"software on, both ways",
       [&] { PortOps.PortSoftwareFlow(port, true, 1, 1, 3); },
       {{15, 11}},
       0},
      {"software on, obey remote",
       [&] { PortOps.PortSoftwareFlow(port, true, 1, 1, 2); },
       {{15, 3}},
       0},
      {"hardware off", [&] { PortOps.PortHardwareFlow(port, false, 0, 0, 0); }, {{15, 1}}, 0},
      {"software off", [&] { PortOps.PortSoftwareFlow(port, false, 0, 0, 0); }, {{15, 0}}, 0},
  };
  for (const Step& s : steps) {
    calls.clear();
    s.action();
    EXPECT_EQ(calls, s.sent) << s.name;
    EXPECT_EQ(PortStatus, s.status) << s.name;
  }
  PortSetHardwareFlow(port, 4000, 500, 10);
  EXPECT_EQ(PortOps.PortHardwareFlowState(port), 1);
  EXPECT_EQ(PortOps.PortSoftwareFlowState(port), 0);
}

TEST_F(FossilDriver, ModemControlAndTheOperationsAFossilLacks) {
  port->ErrorHook = CountingHook;
  hook_calls = 0;
  PortSetDtr(port, false);
  EXPECT_EQ(calls.back(), (Call{6, 0}));
  EXPECT_FALSE(line.dtr);
  PortSetRts(port, true);
  // The last recorded call is still the DTR one, so setting RTS made no INT 14h request; only bit
  // 0x02 of the record changed.
  EXPECT_EQ(calls.back(), (Call{6, 0})) << "RTS is only recorded";
  EXPECT_EQ(port->ModemControl, 0x02);
  PortSetDtr(port, true);
  EXPECT_TRUE(line.dtr);
  EXPECT_EQ(port->ModemControl, 0x03);

  bool dtr = false, rts = false;
  PortOps.PortGetModemControl(port, dtr, rts);
  EXPECT_EQ(PortStatus, kPortNotWithFossil);
  // The values are still filled in, from the recorded modem control, although the status says the
  // operation is not available.
  EXPECT_TRUE(dtr && rts);
  PortOps.PortSendBreak(port);
  EXPECT_EQ(PortStatus, kPortNotWithFossil);
  PortOps.PortFlowCharacters(port, 17, 19, true);
  EXPECT_EQ(PortStatus, kPortNotWithFossil);
  EXPECT_EQ(hook_calls, 3);
  // This operation takes a port number instead of a record, so there is no ErrorHook for it to
  // call.
  PortOps.PortSetDefaults(0, 0x3F8, 4, 12);
  EXPECT_EQ(PortStatus, kPortNotWithFossil);
  EXPECT_EQ(hook_calls, 3) << "set directly, not reported";
}

TEST_F(FossilDriver, FlushPurgesInputThenOutput) {
  PortOps.PortFlush(port, true, true);
  EXPECT_EQ(calls, (std::vector<Call>{{10, 0}, {9, 0}}));
}

TEST_F(FossilDriver, DrainReturnsAtOnceSinceTheCountStaysZero) {
  // The 100 bytes wait in the resident driver, not in the port record, whose TransmitCount is what
  // the drain looks at. A status of 0 here does not mean the bytes have left.
  HoldOutput(100);
  PortDrainOutput(port, 18);
  EXPECT_EQ(PortStatus, 0);
  EXPECT_EQ(port->TransmitCount, 0);
}

TEST_F(FossilDriver, OpenWithSettingsKeepsTheRecordsSecondControllerBit) {
  PortOps.PortClose(port);
  PortOps.PortOpenWithSettings(port, 0, 2400, 0, 8, 1, 10, 10, 0xFFFF);
  ASSERT_EQ(PortStatus, 0);
  // Every option bit is taken from the argument except 4096, which comes from the new record and
  // is clear there.
  EXPECT_EQ(port->Options, 0xFFFF & ~4096);
  EXPECT_EQ(port->LineBaud, 2400);

  PortRecord* bad = nullptr;
  PortOps.PortOpenWithSettings(bad, 0, 57600, 0, 8, 1, 10, 10, 119);
  EXPECT_EQ(PortStatus, kPortFossilBadBaud);
  EXPECT_EQ(bad, nullptr);
  // The port is refused after a bad rate without leaving an entry behind; entry 9 belongs to the
  // port opened just before.
  EXPECT_EQ(PortRegistry[10], nullptr);
}

TEST_F(FossilDriver, CloseTellsTheFossilAndUnregisters) {
  PortOps.PortClose(port);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(calls, (std::vector<Call>{{5, 0}}));
  EXPECT_EQ(PortRegistry[9], nullptr);
}

TEST_F(FossilDriver, TheEndOfProgramCleanUpClosesAPortLeftOpen) {
  ASSERT_EQ(PortRegistry[9], port);
  // Clearing the pointer also keeps TearDown from closing a record that no longer exists.
  port = nullptr;  // the program forgot it (the record is freed by the clean-up)
  EXPECT_EQ(RunHalting([] { Halt(0); }), 0);
  EXPECT_EQ(PortRegistry[9], nullptr);
  EXPECT_EQ(calls, (std::vector<Call>{{5, 0}}));
}

// The resident driver itself.
TEST_F(FossilDriver, ResidentStatusBytes) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::uint16_t ax;
  };
  // AH has 0x01 for data waiting, 0x20 for room in the output buffer and 0x40 for an empty one; AL
  // has 0x80 for carrier, 0x20 for DSR, 0x10 for CTS and 0x08 in every row. One held byte gives
  // 0x20A8: room but not empty, and CTS low because HoldOutput leaves the line without room.
  const Case cases[] = {
      {"idle, connected", [] {}, 0x60B8},
      {"data waiting", [&] { line.Send("q"); }, 0x61B8},
      {"no carrier",
       [&] {
         line.lines = {true, false, false, false};
       },
       0x6018},
      {"CTS low", [&] { line.lines.cts = false; }, 0x60A8},
      {"output waiting", [&] { HoldOutput(1); }, 0x20A8},
      {"output full", [&] { HoldOutput(1024); }, 0x00A8},
  };
  for (const Case& c : cases) {
    // Each row starts from an idle, connected line. Functions 10 and 9 purge the input and output
    // that the row before left in the resident driver, which would otherwise show up in AH.
    line.lines = {true, true, true, false};
    line.room = SIZE_MAX;
    line.from_remote.clear();
    Int14(10);
    Int14(9);
    c.setup();
    EXPECT_EQ(Int14(3).ax, c.ax) << c.name;
  }
}

TEST_F(FossilDriver, ResidentDriverInformation) {
  HoldOutput(24);
  line.Send("abc");
  Int14(3);
  Registers r;
  r.set_ah(0x1B);
  // Two bytes more than the structure has are requested, and the area is filled with 0xEE, so a
  // copy running past 19 bytes would overwrite the marker at 0x40 + 19 = 0x53.
  r.cx = 21;
  r.es = 0x3000;
  r.di = 0x40;
  for (int i = 0; i < 21; ++i) PokeByte(0x3000, 0x40 + i, 0xEE);
  Intr(0x14, r);
  EXPECT_EQ(r.ax, 19);
  EXPECT_EQ(PeekWord(0x3000, 0x40), 19);
  EXPECT_EQ(PeekByte(0x3000, 0x42), 5) << "FOSSIL revision";
  EXPECT_EQ(PeekWord(0x3000, 0x48), 1024);
  // Free space reflects what is queued: 1024 - 3 received bytes here, and 1024 - 24 held ones for
  // the output at 0x4E.
  EXPECT_EQ(PeekWord(0x3000, 0x4A), 1021);
  EXPECT_EQ(PeekWord(0x3000, 0x4C), 1024);
  EXPECT_EQ(PeekWord(0x3000, 0x4E), 1000);
  EXPECT_EQ(PeekByte(0x3000, 0x52), 0x23) << "38400 8N1";
  EXPECT_EQ(PeekByte(0x3000, 0x53), 0xEE) << "nothing beyond the structure";
  const std::uint16_t ident_offset = PeekWord(0x3000, 0x44);
  const std::uint16_t ident_segment = PeekWord(0x3000, 0x46);
  EXPECT_NE(PeekByte(ident_segment, ident_offset), 0);
}

TEST_F(FossilDriver, ResidentCtsHoldsOutputAndRtsDropsForAFullInputBuffer) {
  PortSetHardwareFlow(port, 4000, 500, 10);
  line.lines.cts = false;
  Int14(1, 'a');
  EXPECT_EQ(line.to_remote, "") << "held while CTS is low";
  line.lines.cts = true;
  // The byte was accepted into the buffer while CTS was low; this status request is enough to send
  // it once CTS is back.
  Int14(3);
  EXPECT_EQ(line.to_remote, "a");

  EXPECT_TRUE(line.rts);
  line.Send(std::string(1000, 'r'));
  Int14(3);
  EXPECT_FALSE(line.rts) << "input buffer nearly full";
  // Dropping and raising RTS use different levels: with 1000 bytes buffered it is low, with 600
  // left it is still low, and with 500 left it is raised again.
  for (int i = 0; i < 400; ++i) Int14(2);
  EXPECT_FALSE(line.rts);
  for (int i = 0; i < 100; ++i) Int14(2);
  EXPECT_TRUE(line.rts) << "read down to the resume level";
  Int14(10);

  line.Send(std::string(2000, 'r'));
  Int14(3);
  EXPECT_EQ(line.from_remote.size(), 2000u - 1024u) << "the rest stays with the host";
  std::size_t received = 0;
  // The buffer holds 1024 of the 2000 bytes. Reading makes room for the 976 still on the line, so
  // the loop sees data until both are empty.
  while (Int14(3).ah() & 0x01) {
    Int14(2);
    ++received;
  }
  EXPECT_EQ(received, 2000u) << "nothing lost";
}

TEST_F(FossilDriver, ResidentObeysXonXoffFromTheRemoteWhenAsked) {
  PortOps.PortSoftwareFlow(port, true, 0, 0, 2);
  // XOFF (0x13) is on the line before the transmit call, which takes input before it sends, so the
  // x is already held. The XON (0x11) after the k releases it.
  line.Send("\x13");
  Int14(1, 'x');
  EXPECT_EQ(line.to_remote, "");
  line.Send("k\x11");
  Int14(3);
  EXPECT_EQ(line.to_remote, "x");
  EXPECT_EQ(Int14(2).al(), 'k') << "the flow characters are not data";
  EXPECT_FALSE(Int14(3).ah() & 0x01);
}

TEST_F(FossilDriver, ResidentSendsXoffForItsInputWhenAsked) {
  PortOps.PortSoftwareFlow(port, true, 0, 0, 1);
  line.Send(std::string(1000, 'r'));
  Int14(3);
  EXPECT_EQ(line.to_remote, "\x13");
  // Leaves 400 of the 1000 bytes, low enough for the driver to send XON after its earlier XOFF.
  for (int i = 0; i < 600; ++i) Int14(2);
  EXPECT_EQ(line.to_remote, "\x13\x11");
}

// With a UART on the same line, the FOSSIL owns the port from its
// initialise call on: what the UART already took comes first, and the UART
// takes nothing more until the FOSSIL lets the port go.
TEST(FossilTakeOver, BytesAlreadyInTheUartComeFirstAndNoneGoToIt) {
  port_test::StartPc(true);
  FakeAttachment line;
  SetComAttachment(0, &line);
  InstallSerialHardware(MachineModel::kAt, UartChipType::k16550A);
  ASSERT_NE(UartAt(0x3F8), nullptr);
  line.Send("AB");
  // Gives the UART turns to take bytes off the line, so at least one is in its receiver before the
  // FOSSIL initialises the port.
  for (int i = 0; i < 4; ++i) ServiceInterrupts();
  ASSERT_LT(line.from_remote.size(), 2u) << "the UART took a byte into its receiver";

  StartPortLayer();
  InstallFossilDriver();
  PortRecord* port = nullptr;
  PortOps.PortOpen(port, 0, 10, 10);
  ASSERT_EQ(PortStatus, 0);
  line.Send("CD");
  // The same turns as before, now with the FOSSIL in charge: if the UART still took bytes, C or D
  // would be missing or out of place in the result.
  for (int i = 0; i < 4; ++i) ServiceInterrupts();
  std::string got;
  while (PortOps.PortCharReady(port)) {
    std::uint8_t byte = 0;
    PortOps.PortGetChar(port, byte);
    got.push_back(static_cast<char>(byte));
  }
  EXPECT_EQ(got, "ABCD");

  PortOps.PortClose(port);
  line.Send("E");
  for (int i = 0; i < 4; ++i) ServiceInterrupts();
  EXPECT_TRUE(line.from_remote.empty()) << "the UART has the line again";
  // The UARTs and the attachment go before the local line object is destroyed, so nothing is left
  // pointing at it.
  RemoveUarts();
  SetComAttachment(0, nullptr);
}

}  // namespace
