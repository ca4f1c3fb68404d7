// The 8259 pair: masks, priority, the cascade on IRQ 2, end of interrupt and
// edge-triggered requests, through the bus ports the drivers use.
#include "platform/pc/pic.h"

#include <gtest/gtest.h>

namespace {

class PicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int irq = 0; irq < 16; ++irq)
      if (irq != kPicCascadeIrq) PicSetIrqLevel(irq, false);
    ResetPics();
  }
  PicPair& pics = Pics();
  void Unmask(std::uint8_t master, std::uint8_t slave) {
    pics.Out(kPic1Data, master);
    pics.Out(kPic2Data, slave);
  }
  void Eoi(bool slave) {
    if (slave) pics.Out(kPic2Command, kPicNonSpecificEoi);
    pics.Out(kPic1Command, kPicNonSpecificEoi);
  }
};

TEST_F(PicTest, ResetMasksEverything) {
  EXPECT_EQ(pics.In(kPic1Data), 0xFF);
  EXPECT_EQ(pics.In(kPic2Data), 0xFF);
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
  EXPECT_EQ(pics.master.in_service, 0x0A);
  // Non-specific EOI ends the highest in service first.
  pics.Out(kPic1Command, kPicNonSpecificEoi);
  EXPECT_EQ(pics.master.in_service, 0x08);
  pics.Out(kPic1Command, kPicNonSpecificEoi);
  EXPECT_EQ(PicAcknowledge(), 0x0C);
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
  EXPECT_EQ(pics.In(kPic1Command), 0x08);  // IRR read by default
  pics.Out(kPic1Command, kPicOcw3 | kPicOcw3ReadIsr);
  EXPECT_EQ(PicAcknowledge(), 0x0B);
  EXPECT_EQ(pics.In(kPic1Command), 0x08);  // now ISR
}

}  // namespace
