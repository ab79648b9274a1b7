/*
 * Maps the debugger's register numbers onto the processor through one table. A row's position is
 * its register number, and its bytes field sets both the width given in the XML description and
 * the length WriteRegister accepts, so an edit to the table changes what the client is told and
 * what is served together. Reads go through fpuIndex for the x87 stack and through cpu for the
 * other registers; a row with neither reads as zero.
 */
#include "board/gdb/registers.h"

#include "board/gdb/hex.h"

namespace board::gdb {
namespace {

constexpr int kWord = 4;
constexpr int kBitsPerByte = 8;
constexpr int kExtended = kFpuRegisterBytes;

// The core feature's registers, in the numbering the client expects of it
// (general, segment, x87 stack, x87 control); fiseg..fop are not modelled
// by the processor and read as zero.
constexpr RegisterInfo kRegisters[] = {
    {"eax", kWord, "int32", nullptr, CpuRegister::kEax, -1},
    {"ecx", kWord, "int32", nullptr, CpuRegister::kEcx, -1},
    {"edx", kWord, "int32", nullptr, CpuRegister::kEdx, -1},
    {"ebx", kWord, "int32", nullptr, CpuRegister::kEbx, -1},
    {"esp", kWord, "data_ptr", nullptr, CpuRegister::kEsp, -1},
    {"ebp", kWord, "data_ptr", nullptr, CpuRegister::kEbp, -1},
    {"esi", kWord, "int32", nullptr, CpuRegister::kEsi, -1},
    {"edi", kWord, "int32", nullptr, CpuRegister::kEdi, -1},
    {"eip", kWord, "code_ptr", nullptr, CpuRegister::kEip, -1},
    {"eflags", kWord, "int32", nullptr, CpuRegister::kEflags, -1},
    {"cs", kWord, "int32", nullptr, CpuRegister::kCs, -1},
    {"ss", kWord, "int32", nullptr, CpuRegister::kSs, -1},
    {"ds", kWord, "int32", nullptr, CpuRegister::kDs, -1},
    {"es", kWord, "int32", nullptr, CpuRegister::kEs, -1},
    {"fs", kWord, "int32", nullptr, CpuRegister::kFs, -1},
    {"gs", kWord, "int32", nullptr, CpuRegister::kGs, -1},
    {"st0", kExtended, "i387_ext", "float", std::nullopt, 0},
    {"st1", kExtended, "i387_ext", "float", std::nullopt, 1},
    {"st2", kExtended, "i387_ext", "float", std::nullopt, 2},
    {"st3", kExtended, "i387_ext", "float", std::nullopt, 3},
    {"st4", kExtended, "i387_ext", "float", std::nullopt, 4},
    {"st5", kExtended, "i387_ext", "float", std::nullopt, 5},
    {"st6", kExtended, "i387_ext", "float", std::nullopt, 6},
    {"st7", kExtended, "i387_ext", "float", std::nullopt, 7},
    {"fctrl", kWord, "int", "float", CpuRegister::kFpuControl, -1},
    {"fstat", kWord, "int", "float", CpuRegister::kFpuStatus, -1},
    {"ftag", kWord, "int", "float", CpuRegister::kFpuTag, -1},
    {"fiseg", kWord, "int", "float", std::nullopt, -1},
    {"fioff", kWord, "int", "float", std::nullopt, -1},
    {"foseg", kWord, "int", "float", std::nullopt, -1},
    {"fooff", kWord, "int", "float", std::nullopt, -1},
    {"fop", kWord, "int", "float", std::nullopt, -1},
};

// Writes one reg element per table row, in table order.
std::string MakeDescription() {
  std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
      "<target version=\"1.0\">\n"
      "  <architecture>i386</architecture>\n"
      "  <feature name=\"org.gnu.gdb.i386.core\">\n";
  // Numbers follow the rows: eax is 0, eip 8, st0 16 and fctrl 24. A row inserted in the middle
  // renumbers all those after it.
  int number = 0;
  for (const RegisterInfo& reg : kRegisters) {
    xml += "    <reg name=\"" + std::string(reg.name) + "\" bitsize=\"" + std::to_string(reg.bytes * kBitsPerByte) +
           "\" type=\"" + reg.type + "\" regnum=\"" + std::to_string(number++) + "\"";
    // The attribute is left out for a null group, since building a string from a null pointer is
    // undefined.
    if (reg.group != nullptr) xml += std::string(" group=\"") + reg.group + "\"";
    xml += "/>\n";
  }
  xml += "  </feature>\n</target>\n";
  return xml;
}

}  // namespace

// The index into the span is the register number. The table is static, so the span stays valid for
// the whole run.
std::span<const RegisterInfo> Registers() { return kRegisters; }

void AppendRegister(std::string& out, const X86Cpu& cpu, const RegisterInfo& reg) {
  // This has to come first: the st rows have no cpu register, so the line below would treat them
  // as absent and shift a 32-bit value past its width.
  if (reg.fpuIndex >= 0) {
    AppendHexBytes(out, cpu.ReadFpuRegister(reg.fpuIndex));
    return;
  }
  // An eip of 0x00401000 is written as "00104000". Registers the processor lacks still get all
  // their digits, "00000000", so that those after them in a sequence keep their offsets.
  AppendHexLittleEndian(out, reg.cpu ? cpu.ReadRegister(*reg.cpu) : 0, reg.bytes);
}

bool WriteRegister(X86Cpu& cpu, const RegisterInfo& reg, std::span<const std::uint8_t> bytes) {
  // Comes before the test for a missing cpu register, so a value of the wrong length is refused
  // even where nothing would be stored. It also keeps the indexes below in range.
  if (static_cast<int>(bytes.size()) != reg.bytes) return false;
  if (!reg.cpu) return true;
  std::uint32_t value = 0;
  // Runs from the last byte to the first because the lowest byte arrives first: 78 56 34 12
  // becomes 0x12345678. Rows with a cpu register are four bytes wide, so the value fits.
  for (int i = reg.bytes - 1; i >= 0; --i) value = (value << kBitsPerByte) | bytes[static_cast<std::size_t>(i)];
  return cpu.WriteRegister(*reg.cpu, value);
}

const std::string& TargetDescription() {
  // Built on the first call and kept, so the returned reference stays valid and a client reading
  // the document in pieces sees the same text each time.
  static const std::string description = MakeDescription();
  return description;
}

}  // namespace board::gdb
