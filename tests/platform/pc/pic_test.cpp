// The 8259 pair: masks, priority, the cascade on IRQ 2, end of interrupt,
// the rotating priority commands and edge-triggered requests, through the
// bus ports the drivers use.
#include "platform/pc/pic.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

class PicTest : public ::testing::Test {
 protected:
  // The pair on a fresh bus; interrupts stay disabled, so that requests wait
  // at the controllers for the test's own acknowledge cycles.
  void SetUp() override {
    ResetMachine();
    for (int irq = 0; irq < 16; ++irq)
      if (irq != kPicCascadeIrq) PicSetIrqLevel(irq, false);
    ResetPics();
    InstallPics();
    DisableInterrupts();
  }
  void TearDown() override { EnableInterrupts(); }
  void Unmask(std::uint8_t master, std::uint8_t slave) {
    PortOut(kPic1Data, master);
    PortOut(kPic2Data, slave);
  }
  void Eoi(bool slave) {
    if (slave) PortOut(kPic2Command, kPicNonSpecificEoi);
    PortOut(kPic1Command, kPicNonSpecificEoi);
  }
  std::uint8_t InService(std::uint16_t command_port) {
    PortOut(command_port, kPicOcw3 | kPicOcw3ReadIsr);
    const std::uint8_t isr = PortIn(command_port);
    PortOut(command_port, kPicOcw3 | kPicOcw3ReadIrr);
    return isr;
  }
  // ICW1 to ICW4 as the BIOS writes them; the mask is left as ICW1 makes it.
  void Initialise(std::uint16_t command_port) {
    const bool master = command_port == kPic1Command;
    PortOut(command_port, kPicIcw1 | kPicIcw1NeedsIcw4);
    PortOut(command_port + 1, master ? kPic1VectorBase : kPic2VectorBase);
    PortOut(command_port + 1, master ? kPicCascadeBit : kPicCascadeIrq);
    PortOut(command_port + 1, 0x01);  // 8086 mode
  }
  std::uint8_t Requests(std::uint16_t command_port) { return PortIn(command_port); }
  // A fresh edge on each line.
  void Raise(std::initializer_list<int> irqs) {
    for (int irq : irqs) {
      PicSetIrqLevel(irq, false);
      PicSetIrqLevel(irq, true);
    }
  }
};

TEST_F(PicTest, ResetMasksEverything) {
  EXPECT_EQ(PortIn(kPic1Data), 0xFF);
  EXPECT_EQ(PortIn(kPic2Data), 0xFF);
  PicSetIrqLevel(4, true);
  EXPECT_EQ(PicAcknowledge(), -1);
}

TEST_F(PicTest, VectorsOfBothControllers) {
  struct Case {
    int irq;
    std::uint8_t master_mask, slave_mask;
    int vector;
  };
  const Case cases[] = {
      {0, 0xFE, 0xFF, 0x08},
      {3, 0xF7, 0xFF, 0x0B},
      {4, 0xEF, 0xFF, 0x0C},
      {7, 0x7F, 0xFF, 0x0F},
      {8, 0xFB, 0xFE, 0x70},
      {10, 0xFB, 0xFB, 0x72},
      {15, 0xFB, 0x7F, 0x77},
      // IRQ 8..15 need the cascade bit too.
      {10, 0xFF, 0x00, -1},
      // The IRQ's own mask bit.
      {4, 0xFF, 0xFF, -1},
      {12, 0x00, 0x10, -1},
  };
  for (const Case& c : cases) {
    SetUp();
    Unmask(c.master_mask, c.slave_mask);
    PicSetIrqLevel(c.irq, true);
    EXPECT_EQ(PicAcknowledge(), c.vector) << "IRQ " << c.irq;
    PicSetIrqLevel(c.irq, false);
  }
}

TEST_F(PicTest, PriorityAndInService) {
  Unmask(0x00, 0x00);
  PicSetIrqLevel(4, true);
  PicSetIrqLevel(3, true);
  PicSetIrqLevel(10, true);
  // IRQ 10 sits at the cascade's place, above 3 and 4.
  EXPECT_EQ(PicAcknowledge(), 0x72);
  // In service blocks equal and lower priorities.
  EXPECT_EQ(PicAcknowledge(), -1);
  Eoi(true);
  EXPECT_EQ(PicAcknowledge(), 0x0B);
  EXPECT_EQ(PicAcknowledge(), -1);
  // A higher priority interrupts a lower one in service.
  PicSetIrqLevel(1, true);
  EXPECT_EQ(PicAcknowledge(), 0x09);
  EXPECT_EQ(InService(kPic1Command), 0x0A);
  // Non-specific EOI ends the highest in service first.
  PortOut(kPic1Command, kPicNonSpecificEoi);
  EXPECT_EQ(InService(kPic1Command), 0x08);
  PortOut(kPic1Command, kPicNonSpecificEoi);
  EXPECT_EQ(PicAcknowledge(), 0x0C);
}

// The rotating forms end the interrupt as the plain ones do, and make the
// level just served (or the one named) the lowest priority, so that devices
// on several IRQs take turns. Each case: the command after IRQ 3 was served,
// then which of IRQs 1, 3 and 5 (all requesting) wins next.
TEST_F(PicTest, RotatingEndOfInterrupt) {
  struct Case {
    std::uint8_t command;
    std::uint8_t in_service_after;
    int next_irq;
  };
  const Case cases[] = {
      {kPicNonSpecificEoi, 0x00, 1},  // fully nested: 0, 1, 2 ... 7
      {kPicSpecificEoi | 3, 0x00, 1},
      {kPicRotateOnNonSpecificEoi, 0x00, 5},  // 3 lowest: 4, 5, 6, 7, 0, 1, 2, 3
      {kPicRotateOnSpecificEoi | 3, 0x00, 5},
      // Level 1 ends (nothing there) and is made the lowest: 3 stays in
      // service, now above 5 and 1.
      {kPicRotateOnSpecificEoi | 1, 0x08, -1},
      // No end of interrupt: 3 stays in service, but at the lowest priority
      // it blocks nobody.
      {kPicSetPriority | 3, 0x08, 5},
  };
  for (const Case& c : cases) {
    SetUp();
    Unmask(0x00, 0xFF);
    Raise({3});
    ASSERT_EQ(PicAcknowledge(), kPic1VectorBase + 3);
    PortOut(kPic1Command, c.command);
    EXPECT_EQ(InService(kPic1Command), c.in_service_after) << std::hex << int{c.command};
    Raise({1, 3, 5});
    EXPECT_EQ(PicAcknowledge(), c.next_irq < 0 ? -1 : kPic1VectorBase + c.next_irq)
        << std::hex << int{c.command};
  }
}

// With rotation on every end of interrupt, two devices that keep requesting
// are served in turn; plain end of interrupt serves the higher one only.
TEST_F(PicTest, RotationServesDevicesInTurn) {
  for (std::uint8_t eoi : {kPicNonSpecificEoi, kPicRotateOnNonSpecificEoi}) {
    SetUp();
    Unmask(0x00, 0xFF);
    std::vector<int> served;
    for (int round = 0; round < 4; ++round) {
      Raise({3, 4});
      served.push_back(PicAcknowledge() - kPic1VectorBase);
      PortOut(kPic1Command, eoi);
    }
    const std::vector<int> expected =
        eoi == kPicNonSpecificEoi ? std::vector<int>{3, 3, 3, 3} : std::vector<int>{3, 4, 3, 4};
    EXPECT_EQ(served, expected) << std::hex << int{eoi};
  }
  // Initialisation brings the fully nested order back.
  PortOut(kPic1Command, kPicIcw1 | kPicIcw1NeedsIcw4);
  PortOut(kPic1Data, kPic1VectorBase);
  PortOut(kPic1Data, 0x04);
  PortOut(kPic1Data, 0x01);
  Unmask(0x00, 0xFF);
  Raise({0, 7});
  EXPECT_EQ(PicAcknowledge(), kPic1VectorBase);
}

TEST_F(PicTest, RequestsAreEdgeTriggered) {
  Unmask(0xEF, 0xFF);
  PicSetIrqLevel(4, true);
  EXPECT_EQ(PicAcknowledge(), 0x0C);
  Eoi(false);
  // The line still high is no new request...
  EXPECT_EQ(PicAcknowledge(), -1);
  // ...a fresh edge is.
  PicSetIrqLevel(4, false);
  PicSetIrqLevel(4, true);
  EXPECT_EQ(PicAcknowledge(), 0x0C);
  Eoi(false);
  // A request withdrawn before the acknowledge is gone.
  PicSetIrqLevel(4, false);
  PicSetIrqLevel(4, true);
  PicSetIrqLevel(4, false);
  EXPECT_EQ(PicAcknowledge(), -1);
}

TEST_F(PicTest, MaskedRequestWaitsForUnmask) {
  PicSetIrqLevel(3, true);
  EXPECT_EQ(PicPendingIrq(), -1);
  Unmask(0xF7, 0xFF);
  EXPECT_EQ(PicPendingIrq(), 3);
  EXPECT_EQ(PortIn(kPic1Command), 0x08);  // IRR read by default
  PortOut(kPic1Command, kPicOcw3 | kPicOcw3ReadIsr);
  EXPECT_EQ(PicAcknowledge(), 0x0B);
  EXPECT_EQ(PortIn(kPic1Command), 0x08);  // now ISR
}

// What the CPU was handed, in order: every vector's handler notes its IRQ
// and returns without an end of interrupt, so the level stays in service
// until the script ends it.
std::string transcript;

template <int Irq>
void NoteIrq(Registers&) {
  transcript.append(" ").append(std::to_string(Irq));
}

template <int... Irqs>
void InstallNoters(std::integer_sequence<int, Irqs...>) {
  ((SetIntVec(Irqs < 8 ? kPic1VectorBase + Irqs : kPic2VectorBase + Irqs - 8, NoteIrq<Irqs>)), ...);
}

// Both controllers unmasked, interrupts enabled, and a script run against
// them through the bus. Its words are actions and the deliveries expected
// after each: "+3,10" drives IRQs 3 and 10 high (all start low) and makes a
// platform call, "-3" drives IRQ 3 low; "S" and "M" are non-specific EOIs
// to the slave and the master; "I1" and "I2" initialise the master or the
// slave again; a bare number is an IRQ the CPU must be handed just then.
// The transcript of the actions and the deliveries as they happened must
// read as the script.
class CascadeTest : public PicTest {
 protected:
  struct State {
    std::uint8_t master_isr, slave_isr, master_irr, slave_irr;
    bool operator==(const State&) const = default;
    friend void PrintTo(const State& s, std::ostream* os) {
      *os << std::hex << "ISR " << int{s.master_isr} << "/" << int{s.slave_isr} << " IRR "
          << int{s.master_irr} << "/" << int{s.slave_irr};
    }
  };

  struct Case {
    const char* what;
    const char* script;
    State after;  // ISR and IRR of master and slave, as read through the ports
  };

  void Expect(const Case& c) {
    EXPECT_EQ(Run(c.script), c.after) << c.what;
    EXPECT_EQ(transcript.substr(1), c.script) << c.what;
  }

 private:
  State Run(const std::string& script) {
    SetUp();
    Unmask(0x00, 0x00);
    InstallNoters(std::make_integer_sequence<int, 16>());
    transcript.clear();
    EnableInterrupts();
    std::istringstream words(script);
    for (std::string word; words >> word;) {
      if (std::isdigit(static_cast<unsigned char>(word[0]))) continue;  // a delivery
      transcript += " " + word;
      if (word[0] == '+' || word[0] == '-') {
        std::istringstream irqs(word.substr(1));
        for (std::string irq; std::getline(irqs, irq, ',');)
          PicSetIrqLevel(std::stoi(irq), word[0] == '+');
        ServiceInterrupts();
      } else if (word == "S" || word == "M") {
        PortOut(word == "S" ? kPic2Command : kPic1Command, kPicNonSpecificEoi);
      } else if (word == "I1" || word == "I2") {
        Initialise(word == "I1" ? kPic1Command : kPic2Command);
      } else {
        ADD_FAILURE() << "unknown word " << word;
      }
    }
    DisableInterrupts();
    return {InService(kPic1Command), InService(kPic2Command), Requests(kPic1Command),
            Requests(kPic2Command)};
  }
};

TEST_F(CascadeTest, FullyNestedAcrossBothControllers) {
  const Case cases[] = {
      // Priority 0, 1, then the slave's 8..15 in the cascade's place, then 3..7.
      {"priority across both", "+3,10,1 1 M 10 S M 3", {0x08, 0x00, 0x00, 0x00}},
      {"slave order", "+12,9 9 S M 12", {0x04, 0x10, 0x00, 0x00}},
      {"a slave level interrupts a master level below the cascade",
       "+3 3 +10 10",
       {0x0C, 0x04, 0x00, 0x00}},
      {"a master level above the cascade interrupts a slave level",
       "+10 10 +1 1",
       {0x06, 0x04, 0x00, 0x00}},
      {"a slave level in service holds a master level below back",
       "+10 10 +3",
       {0x04, 0x04, 0x08, 0x00}},
      // The master's IR2 reads as requested: the slave's output is high.
      {"a master level above the cascade holds a slave request back",
       "+1 1 +10",
       {0x02, 0x00, 0x04, 0x04}},
      {"... until its EOI", "+1 1 +10 M 10", {0x04, 0x04, 0x00, 0x00}},
      // Fully nested, not special fully nested: the master's cascade level
      // in service holds back even a higher slave level until its EOI.
      {"a higher slave level waits for the master's EOI",
       "+12 12 +9 S M 9",
       {0x04, 0x02, 0x00, 0x00}},
      // The master's non-specific EOI ends the cascade level, not IRQ 3 below it.
      {"EOIs end the highest level in service", "+3 3 +10 10 S M", {0x08, 0x00, 0x00, 0x00}},
      {"EOI slave then master", "+10 10 S M +11 11", {0x04, 0x08, 0x00, 0x00}},
      // Only the master's EOI: the slave's ISR bit stays and holds back its
      // lower levels for good; its higher levels and the master's get through.
      {"slave EOI forgotten: lower slave levels blocked",
       "+10 10 M +11 +3 3",
       {0x08, 0x04, 0x00, 0x08}},
      {"slave EOI forgotten: higher slave levels pass",
       "+10 10 M +11 +9 9",
       {0x04, 0x06, 0x00, 0x08}},
      // Only the slave's EOI: the cascade level stays in service on the
      // master, above IRQs 3..7 and every slave level.
      {"master EOI forgotten", "+10 10 S +3 +11 +1 1", {0x06, 0x00, 0x0C, 0x08}},
      {"EOI master then slave", "+10 10 +11 M S 11", {0x04, 0x08, 0x00, 0x00}},
  };
  for (const Case& c : cases) Expect(c);
}

// ICW1 clears the in-service register and resets the edge sense: an input still high afterwards
// raises no request until it goes low and high again. The other controller keeps its state.
TEST_F(CascadeTest, InitialisationAgainWhileAnInputIsHigh) {
  const Case cases[] = {
      // A device keeps driving its line as its state changes: high again is no edge.
      {"the level in service, still high", "+4 4 I1 +4", {0x00, 0x00, 0x00, 0x00}},
      {"a fresh edge afterwards", "+4 4 I1 -4 +4 4", {0x10, 0x00, 0x00, 0x00}},
      {"a request waiting behind one in service", "+3 3 +5 I1 +5", {0x00, 0x00, 0x00, 0x00}},
      // The master does not hear of the slave's initialisation: its cascade
      // level stays in service until its own EOI.
      {"the slave again, its level in service", "+10 10 I2 +11 M 11", {0x04, 0x08, 0x00, 0x00}},
      // The slave keeps IRQ 10 in service and holds back its lower levels.
      {"the master again, a slave level in service",
       "+10 10 I1 +11 +9 9",
       {0x04, 0x06, 0x00, 0x08}},
  };
  for (const Case& c : cases) Expect(c);
}

// ICW1 also clears the mask, drops a masked request and brings the IRR
// back on the command port.
TEST_F(PicTest, InitialisationClearsMaskAndReadSelect) {
  Unmask(0xFF, 0xFF);
  PicSetIrqLevel(5, true);
  EXPECT_EQ(Requests(kPic1Command), 0x20);
  PortOut(kPic1Command, kPicOcw3 | kPicOcw3ReadIsr);
  Initialise(kPic1Command);
  EXPECT_EQ(PortIn(kPic1Data), 0x00);
  EXPECT_EQ(Requests(kPic1Command), 0x00);
  Raise({6});
  EXPECT_EQ(Requests(kPic1Command), 0x40);  // the IRR, not the (empty) ISR
  EXPECT_EQ(PicAcknowledge(), kPic1VectorBase + 6);
}

}  // namespace
