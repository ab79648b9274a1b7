// The 8259 pair as a PC wires it, driven through its ports on the bus.
// Covers: masks at 0x21/0xA1, vectors 8..15 and 0x70..0x77, the slave on
// master line 2, no second delivery of a line before its end of interrupt,
// priority among pending lines, reading IRR/ISR, re-initialisation.
#include <gtest/gtest.h>

#include "board/io_bus.h"
#include "board/pic.h"

namespace {

constexpr std::uint8_t kEoi = 0x20;
constexpr std::uint8_t kReadIsr = 0x0B;
constexpr std::uint8_t kReadIrr = 0x0A;

class Pic : public ::testing::Test {
 protected:
  Pic() {
    bus_.Map(0x20, 2, &pic_.MasterPorts());
    bus_.Map(0xA0, 2, &pic_.SlavePorts());
    bus_.Write8(0x21, 0x00);  // everything open unless a test masks
    bus_.Write8(0xA1, 0x00);
  }
  board::IoBus bus_;
  board::PicPair pic_;
};

struct LineCase {
  const char* name;
  int irq;
  int vector;
  std::uint16_t maskPort;
  std::uint8_t maskBit;
};
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class PicLines : public Pic, public ::testing::WithParamInterface<LineCase> {};

TEST_P(PicLines, masked_line_waits_and_in_service_line_waits_for_its_eoi) {
  const LineCase& c = GetParam();
  bus_.Write8(c.maskPort, c.maskBit);
  pic_.SetLine(c.irq, true);
  EXPECT_FALSE(pic_.HasRequest());  // masked, but latched
  bus_.Write8(c.maskPort, 0x00);
  ASSERT_TRUE(pic_.HasRequest());
  EXPECT_EQ(pic_.Acknowledge(), c.vector);
  EXPECT_EQ(pic_.InService(), c.irq >= 8 ? (1u << c.irq) | 0x4u : 1u << c.irq);

  pic_.SetLine(c.irq, false);
  pic_.SetLine(c.irq, true);  // a new edge while in service
  EXPECT_FALSE(pic_.HasRequest());
  if (c.irq >= 8) bus_.Write8(0xA0, kEoi);
  bus_.Write8(0x20, kEoi);
  EXPECT_EQ(pic_.InService(), 0);
  ASSERT_TRUE(pic_.HasRequest());
  EXPECT_EQ(pic_.Acknowledge(), c.vector);
}

INSTANTIATE_TEST_SUITE_P(Lines, PicLines,
                         ::testing::Values(LineCase{"line0", 0, 0x08, 0x21, 0x01},
                                           LineCase{"com1_line4", 4, 0x0C, 0x21, 0x10},
                                           LineCase{"line7", 7, 0x0F, 0x21, 0x80},
                                           LineCase{"slave_line8", 8, 0x70, 0xA1, 0x01},
                                           LineCase{"slave_line15", 15, 0x77, 0xA1, 0x80},
                                           LineCase{"slave_behind_masked_cascade", 10, 0x72, 0x21, 0x04}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pic, level_held_high_gives_one_request_per_rising_edge) {
  pic_.SetLine(4, true);
  EXPECT_EQ(pic_.Acknowledge(), 0x0C);
  bus_.Write8(0x20, kEoi);
  pic_.SetLine(4, true);  // still high: no new edge
  EXPECT_FALSE(pic_.HasRequest());
  EXPECT_EQ(pic_.Acknowledge(), -1);
}

TEST_F(Pic, higher_priority_line_goes_first_and_may_nest) {
  pic_.SetLine(4, true);
  pic_.SetLine(3, true);
  EXPECT_EQ(pic_.Acknowledge(), 0x0B);  // line 3 before line 4
  EXPECT_FALSE(pic_.HasRequest());      // line 4 is below the one in service
  pic_.SetLine(1, true);
  EXPECT_EQ(pic_.Acknowledge(), 0x09);  // line 1 may interrupt line 3
  bus_.Write8(0x20, kEoi);              // ends line 1, the highest in service
  EXPECT_EQ(pic_.InService(), 1u << 3);
  bus_.Write8(0x20, kEoi);
  EXPECT_EQ(pic_.Acknowledge(), 0x0C);
}

TEST_F(Pic, slave_lines_wait_while_the_cascade_is_in_service) {
  pic_.SetLine(9, true);
  EXPECT_EQ(pic_.Acknowledge(), 0x71);
  bus_.Write8(0xA0, kEoi);  // the slave alone: the master still has line 2 in service
  pic_.SetLine(8, true);
  EXPECT_FALSE(pic_.HasRequest());
  bus_.Write8(0x20, kEoi);
  EXPECT_EQ(pic_.Acknowledge(), 0x70);
}

TEST_F(Pic, registers_read_back_through_the_ports) {
  bus_.Write8(0x21, 0xFB);
  bus_.Write8(0xA1, 0xFF);
  EXPECT_EQ(bus_.Read8(0x21), 0xFB);
  EXPECT_EQ(pic_.MasterMask(), 0xFB);
  EXPECT_EQ(pic_.SlaveMask(), 0xFF);
  bus_.Write8(0x21, 0x00);
  pic_.SetLine(0, true);
  pic_.SetLine(1, true);
  bus_.Write8(0x20, kReadIrr);
  EXPECT_EQ(bus_.Read8(0x20), 0x03);
  EXPECT_EQ(pic_.Acknowledge(), 0x08);
  bus_.Write8(0x20, kReadIsr);
  EXPECT_EQ(bus_.Read8(0x20), 0x01);
}

TEST_F(Pic, reinitialisation_moves_the_vectors) {
  bus_.Write8(0x20, 0x11);  // ICW1: cascade, ICW4 follows
  bus_.Write8(0x21, 0x20);  // ICW2: vectors from 0x20
  bus_.Write8(0x21, 0x04);  // ICW3
  bus_.Write8(0x21, 0x01);  // ICW4
  EXPECT_EQ(pic_.MasterMask(), 0x00);
  pic_.SetLine(5, true);
  EXPECT_EQ(pic_.Acknowledge(), 0x25);
}

TEST(PicPowerOn, kernel_leaves_the_timer_and_cascade_open_and_the_slave_masked) {
  board::PicPair pic;
  EXPECT_EQ(pic.MasterMask(), 0xFA);
  EXPECT_EQ(pic.SlaveMask(), 0xFF);
  pic.SetLine(4, true);
  EXPECT_FALSE(pic.HasRequest());
}

}  // namespace
