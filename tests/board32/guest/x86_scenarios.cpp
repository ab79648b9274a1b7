// The loader's x86 operations on this kernel: the interrupt flag, port I/O,
// division, the hand-over to an image on its own stack, and the reset by
// an empty descriptor table.
#include <cstdint>

#include "platform/x86.h"
#include "ports/board32/cpu_ops.h"
#include "tests/board32/guest/report.h"
#include "tests/board32/guest/scenarios.h"

namespace guest {
namespace {

constexpr unsigned short kMasterMask = 0x21;
constexpr int kTestMask = 0xDA;
constexpr std::uint32_t kImageStackTop = 0x180000;  // free RAM below the boot stack
constexpr std::uint32_t kImageStackLimit = 0x170000;
constexpr std::uint32_t kArgument = 0x1234;

// An "image": reports what it was given and where its stack is, then ends
// the run as the scenarios do.
void ImageEntry(std::uint32_t argument) {
  const std::uint32_t here = reinterpret_cast<std::uint32_t>(&argument);
  Line("image argument", argument);
  Line("image stack in place", here < kImageStackTop && here > kImageStackLimit);
  Print("end\n");
  kernel::HaltForever();
}

}  // namespace

void X86OperationsDoWhatTheyName() {
  Line("enabled at start", InterruptsEnabled());
  const std::uint32_t flags = SaveFlagsAndDisable();
  Line("saved with IF", (flags & kFlagsInterruptEnable) != 0);
  Line("enabled after save", InterruptsEnabled());
  RestoreFlags(flags);
  Line("enabled after restore", InterruptsEnabled());
  DisableInterrupts();
  Line("enabled after disable", InterruptsEnabled());
  EnableInterrupts();
  Line("enabled after enable", InterruptsEnabled());

  const int mask = rtl::_inp(kMasterMask);
  rtl::_outp(kMasterMask, kTestMask);
  Line("mask read back", static_cast<std::uint32_t>(rtl::_inp(kMasterMask)));
  rtl::_outp(kMasterMask, mask);
  Line("divide", static_cast<std::uint32_t>(DivideInstruction(-7, 2)) + 3);  // -3 + 3

  DisableInterrupts();  // as the launcher enters an image
  SwitchStackAndCall(reinterpret_cast<std::uint32_t>(&ImageEntry), kImageStackTop, kArgument);
}

void EmptyTableResets() {
  Print("resetting\n");
  LoadInterruptTable(0, 0);
  (void)DivideInstruction(1, 0);
  Print("still running\n");
}

}  // namespace guest
