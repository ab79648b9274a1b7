/*
 * Builds a small guest in RAM so that tests can drive the processor's interrupt path with real
 * machine code. The constructor puts the 8259 pair on the bus and writes the GDT and both
 * pseudo-descriptors; a test then fills in gates and calls Load(), which assembles the source
 * behind a common start and enters it. The tables are plain bytes in RAM, and the processor takes
 * up a table's base and limit only when the guest runs LGDT or LIDT.
 */
#include "tests/cpu/interrupt_guest.h"

#include <algorithm>
#include <cstdio>

#include "tests/cpu/toolchain.h"

namespace cputest {
namespace {

namespace x86 = board::x86;

constexpr std::uint32_t kPseudoDescriptorBase = 2;  // LIDT/LGDT operand: 16-bit limit, then 32-bit base
constexpr int kBitsPerByte = 8;

// What a kernel does first: its own GDT, CS reloaded through a far return,
// then the data segments.
constexpr char kStart[] =
    "lgdt [GDTR]\n"
    "call 1f\n"
    "1: pop eax\n"
    "add eax, 2f - 1b\n"
    "push CODE\n"
    "push eax\n"
    "retf\n"
    "2: mov ax, DATA\n"
    "mov ds, ax\n"
    "mov es, ax\n"
    "mov fs, ax\n"
    "mov gs, ax\n"
    "mov ss, ax\n";

// One assembler line, such as ".set COUNT, 0x4000". Names must be short enough for the 64-byte
// buffer, as snprintf cuts off what does not fit.
std::string Set(const char* name, std::uint32_t value) {
  char line[64];
  std::snprintf(line, sizeof line, ".set %s, 0x%X\n", name, value);
  return line;
}

// The guest's GDT for LGDT [GDTR]: null, then the given descriptors.
void WriteGdt(board::Ram& ram, std::initializer_list<std::uint64_t> descriptors) {
  std::uint8_t* table = ram.Data() + kGdtAddress;
  std::fill(table, table + x86::kDescriptorBytes, 0);  // the null descriptor
  // Starting past the null descriptor gives the first descriptor passed in selector 0x08, the next
  // 0x10, and so on.
  std::uint32_t at = x86::kDescriptorBytes;
  for (const std::uint64_t descriptor : descriptors) {
    for (std::uint32_t i = 0; i < x86::kDescriptorBytes; ++i) {
      table[at + i] = static_cast<std::uint8_t>(descriptor >> (kBitsPerByte * i));
    }
    at += x86::kDescriptorBytes;
  }
  // A descriptor table's limit is the offset of its last byte: four entries of 8 bytes give 31,
  // not 32.
  const std::uint32_t limit = at - 1;
  std::uint8_t* gdtr = ram.Data() + kGdtrAddress;
  gdtr[0] = static_cast<std::uint8_t>(limit);
  gdtr[1] = static_cast<std::uint8_t>(limit >> kBitsPerByte);
  for (std::uint32_t i = 0; i < sizeof(std::uint32_t); ++i) {
    gdtr[kPseudoDescriptorBase + i] = static_cast<std::uint8_t>(kGdtAddress >> (kBitsPerByte * i));
  }
}

}  // namespace

InterruptGuest::InterruptGuest() {
  bus_.Map(board::PicPair::kMasterBase, board::PicPair::kPortCount, &pic_.MasterPorts());
  bus_.Map(board::PicPair::kSlaveBase, board::PicPair::kPortCount, &pic_.SlavePorts());
  SetIdtLimit(kFullIdtLimit);
  // In selector order: kCodeSelector, kDataSelector, kOtherCodeSelector.
  static_assert(kCodeSelector == 1 * x86::kDescriptorBytes && kDataSelector == 2 * x86::kDescriptorBytes &&
                kOtherCodeSelector == 3 * x86::kDescriptorBytes);
  // The first and third descriptors are the same flat code segment, so a gate through
  // kOtherCodeSelector changes CS while the handler's address stays the same.
  WriteGdt(ram_, {x86::kFlatCodeDescriptor, x86::kFlatDataDescriptor, x86::kFlatCodeDescriptor});
}

std::string Symbols() {
  return Set("COUNT", kCount) + Set("MARK", kMark) + Set("SAVED_EIP", kSavedEip) +
                     Set("SAVED_CS", kSavedCs) + Set("SAVED_FLAGS", kSavedFlags) + Set("SAVED_ERROR", kSavedError) +
                     Set("INNER_FLAGS", kInnerFlags) + Set("INNER_CS", kInnerCs) + Set("IDTR", kIdtrAddress) +
                     Set("GDTR", kGdtrAddress) + Set("PIC_COMMAND", board::PicPair::kMasterBase) +
                     Set("EOI", kEndOfInterrupt) + Set("CODE", kCodeSelector) + Set("DATA", kDataSelector);
}

// The offset counts from the code's start, so slot 1 is .org 0x280 and lies at 0x1280 in RAM, as
// SlotAddress(1) says. The assembler refuses to move .org backwards: the start and main program
// must fit below 0x200, and slots must appear in rising order.
std::string Slot(int n) {
  char line[32];
  std::snprintf(line, sizeof line, "\n.org 0x%X\n", kSlotBase + n * kSlotSize);
  return line;
}

// Symbols() comes first in the text to define the names that the start and the source use. A
// second call replaces the processor, so a reference from an earlier call is no longer valid.
board::X86Cpu& InterruptGuest::Load(const std::string& source) {
  const std::vector<std::uint8_t> code = AssembleFlat(Symbols() + kStart + source);
  // 0x200 + 4 * 0x80 allows 0x400 bytes, so the code ends by 0x1400, well below the GDT at 0x2E00.
  EXPECT_LE(code.size(), kSlotBase + kSlotCount * kSlotSize);
  std::copy(code.begin(), code.end(), ram_.Data() + kCodeAddress);
  cpu_ = std::make_unique<board::X86Cpu>(ram_, bus_);
  cpu_->ConnectInterruptController(pic_);
  EXPECT_TRUE(cpu_->CallWithStack(kCodeAddress, kStackTop, 0, false));
  return *cpu_;
}

// Changes only the operand in RAM, so it has to come before the guest's LIDT to count. A limit of
// 8 * n - 1 covers the gates of vectors 0 to n - 1.
void InterruptGuest::SetIdtLimit(std::uint16_t limit) {
  std::uint8_t* idtr = ram_.Data() + kIdtrAddress;
  idtr[0] = static_cast<std::uint8_t>(limit);
  idtr[1] = static_cast<std::uint8_t>(limit >> kBitsPerByte);
  for (std::uint32_t i = 0; i < sizeof(std::uint32_t); ++i) {
    idtr[kPseudoDescriptorBase + i] = static_cast<std::uint8_t>(kIdtAddress >> (kBitsPerByte * i));
  }
}

// A gate keeps the handler's address in two halves with the selector and access byte between them:
// 0x1280 is stored as 0x80, 0x12 in the low half and zeros in the high half.
void InterruptGuest::SetGate(std::uint32_t vector, std::uint32_t handler, std::uint8_t type, std::uint16_t selector,
                             bool present) {
  std::uint8_t* gate = ram_.Data() + kIdtAddress + vector * x86::kGateBytes;
  gate[x86::kGateOffsetLow] = static_cast<std::uint8_t>(handler);
  gate[x86::kGateOffsetLow + 1] = static_cast<std::uint8_t>(handler >> kBitsPerByte);
  gate[x86::kGateSelector] = static_cast<std::uint8_t>(selector);
  gate[x86::kGateSelector + 1] = static_cast<std::uint8_t>(selector >> kBitsPerByte);
  gate[x86::kGateReserved] = 0;
  gate[x86::kGateAccess] = static_cast<std::uint8_t>(type | (present ? x86::kGatePresent : 0));
  gate[x86::kGateOffsetHigh] = static_cast<std::uint8_t>(handler >> (2 * kBitsPerByte));
  gate[x86::kGateOffsetHigh + 1] = static_cast<std::uint8_t>(handler >> (3 * kBitsPerByte));
}

std::uint32_t InterruptGuest::Word(std::uint32_t address) const {
  const std::uint8_t* at = ram_.Data() + address;
  // The top byte is widened to unsigned before the shift, because a byte of 0x80 or more shifted
  // by 24 would not fit a signed int.
  return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

std::vector<std::uint8_t> InterruptGuest::Bytes(std::uint32_t address, std::size_t count) const {
  const std::uint8_t* at = ram_.Data() + address;
  return {at, at + count};
}

}  // namespace cputest
