// The hand-over itself, apart from the preparation so that the checks and
// patches can run without a processor to take over.
#include "image/pe_launch.h"

#include "platform/x86.h"

namespace {

constexpr unsigned short kMasterPicMaskPort = 0x21;  // master 8259 interrupt-mask register
constexpr unsigned short kSlavePicMaskPort = 0xA1;   // slave 8259 interrupt-mask register
constexpr int kMasterMaskAllButCascade = 0xFB;       // lines 0..7 masked except 2, the slave's line
constexpr int kSlaveMaskAll = 0xFF;                  // lines 8..15 masked

}  // namespace

void LaunchPeImage(PhysAddr image, std::uint32_t loadedLength) {
  PeEntry entry;
  if (PreparePeLaunch(image, loadedLength, &entry)) EnterImage(entry.entry, entry.stackTop);
}

void EnterImage(std::uint32_t entry, std::uint32_t stackTop) {
  rtl::_outp(kMasterPicMaskPort, kMasterMaskAllButCascade);
  rtl::_outp(kSlavePicMaskPort, kSlaveMaskAll);
  SwitchStackAndCall(entry, stackTop, stackTop);
}
