// The whole hand-over in a power-on of its own: the launcher starts an image
// at 0x110000 with interrupts disabled, SwitchStackAndCall runs it on the
// board's processor, and the way the image stops ends the power-on. Cases:
// a halt, a reset the firmware asks for, a return from the entry, a fault
// (shutdown, so the board resets), and a halt with interrupts enabled.
#include <gtest/gtest.h>

#include <functional>

#include "board/board.h"
#include "board/power.h"
#include "image/pe_launch.h"
#include "platform/x86.h"
#include "tests/cpu/toolchain.h"
#include "tests/event_text.h"
#include "tools/test_firmware.h"

namespace {

constexpr std::uint32_t kLoadAddress = 0x110000;
constexpr std::uint32_t kStackTop = 0x2000 + 0x1000;  // a linked image's .stack: RVA 0x2000, 4 KB

std::vector<std::uint8_t> Linked(const std::string& code) {
  return cputest::LinkPe(".text\n.globl _start\n_start:\n" + code +
                             "\n.section .stack,\"aw\"\n.space 0x1000\n",
                         kLoadAddress, 0x1000);
}

struct EntryCase {
  std::string name;
  std::function<std::vector<std::uint8_t>()> image;
  board::PowerEnd end;
  std::string cause;
};
std::ostream& operator<<(std::ostream& out, const EntryCase& c) { return out << c.name; }

class ImageEntryTest : public testing::TestWithParam<EntryCase> {};

TEST_P(ImageEntryTest, ends_the_power_on_as_the_image_stops) {
  const EntryCase& c = GetParam();
  const std::vector<std::uint8_t> image = c.image();
  const cputest::ScratchDir drive;
  const std::string events = drive.File("events.jsonl");

  const board::PowerCycleResult result = board::RunPowerCycles(1, [&](int index) {
    board::BoardConfig config;
    config.ramMb = 8;
    config.driveDir = drive.Path();
    config.timeScale = 1000.0;
    config.eventsPath = events;
    config.powerOnIndex = index;
    auto* board = new board::Board(config);  // the power-on's process ends without tearing down
    board->Display().SetSink([](std::string_view) {});
    std::copy(image.begin(), image.end(), board->Memory().At(kLoadAddress, image.size()));
    DisableInterrupts();  // as the boot sequence does
    LaunchPeImage(kLoadAddress, static_cast<std::uint32_t>(image.size()));
  });

  EXPECT_EQ(result.powerOns, 1);
  EXPECT_EQ(result.lastEnd, c.end) << board::PowerEndName(result.lastEnd);
  const std::string log = eventtext::Undated(cputest::ReadText(events));
  EXPECT_NE(log.find(R"({"event":")" + std::string(board::PowerEndName(c.end)) +
                     R"(","powerOn":1,"cause":")" + c.cause + "\"}"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(R"("picMasterMask":251,"picSlaveMask":255,"interruptsEnabled":false})"),
            std::string::npos)
      << log;
}

fwbuild::TestFirmwareOptions ResetAfter100Ms() {
  fwbuild::TestFirmwareOptions options;
  options.resetAfterMs = 100;
  return options;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ImageEntryTest,
    testing::Values(
        EntryCase{"test_firmware_halts", [] { return fwbuild::BuildTestFirmware({}); },
                  board::PowerEnd::kHalted, "image halted"},
        EntryCase{"test_firmware_asks_for_reset", [] { return fwbuild::BuildTestFirmware(ResetAfter100Ms()); },
                  board::PowerEnd::kReset, "firmware"},
        EntryCase{"image_returns", [] { return Linked("ret"); }, board::PowerEnd::kHalted,
                  "image returned from its entry"},
        EntryCase{"image_faults", [] { return Linked("ud2"); }, board::PowerEnd::kReset,
                  "processor shutdown: exception 6 (invalid opcode) at EIP 00111000"},
        EntryCase{"image_halts_with_interrupts_enabled", [] { return Linked("sti\nhlt"); },
                  board::PowerEnd::kHalted, "image halted with interrupts enabled"}),
    testing::PrintToStringParamName());

// The hand-over event carries what the image was given.
TEST(ImageEntryHandover, records_entry_stack_and_argument) {
  const std::vector<std::uint8_t> image = Linked("cli\nhlt");
  const cputest::ScratchDir drive;
  const std::string events = drive.File("events.jsonl");
  board::RunPowerCycles(1, [&](int) {
    board::BoardConfig config;
    config.driveDir = drive.Path();
    config.eventsPath = events;
    auto* board = new board::Board(config);
    board->Display().SetSink([](std::string_view) {});
    std::copy(image.begin(), image.end(), board->Memory().At(kLoadAddress, image.size()));
    DisableInterrupts();
    LaunchPeImage(kLoadAddress, static_cast<std::uint32_t>(image.size()));
  });
  EXPECT_NE(eventtext::Undated(cputest::ReadText(events)).find(R"({"event":"handover","powerOn":1,"entry":)" +
                                           std::to_string(kLoadAddress + 0x1000) + R"(,"stack":)" +
                                           std::to_string(kStackTop) + R"(,"argument":)" +
                                           std::to_string(kStackTop) + ","),
            std::string::npos)
      << cputest::ReadText(events);
}

}  // namespace
