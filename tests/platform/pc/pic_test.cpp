// The 8259 pair: masks, priority, the cascade on IRQ 2, end of interrupt,
// the rotating priority commands and edge-triggered requests, through the
// bus ports the drivers use.
#include "platform/pc/pic.h"

#include <gtest/gtest.h>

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

}  // namespace
