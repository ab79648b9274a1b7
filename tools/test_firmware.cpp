/*
 * Assembles a small x86 program, wraps it in a PE image with its data, and appends a CRC trailer.
 * The data section is placed first because the code contains the banner's absolute address; the
 * code follows, then the optional stack section. The generated program runs straight through the
 * chosen steps and ends in an endless loop. Its steps share port-writing helpers that overwrite
 * eax and edx, so values that must last are kept in ebx or on the stack.
 */
#include "tools/test_firmware.h"

#include <string_view>

#include "board/firmware_services_protocol.h"
#include "image/crc16.h"
#include "image/marker_values.h"
#include "image/pe_headers.h"
#include "tools/pe_builder.h"
#include "tools/x86_emitter.h"

namespace fwbuild {
namespace {

namespace svc = board::fwsvc;
using Field = svc::ReportField;

constexpr std::uint8_t kPicMasterMaskPort = 0x21;  // 8259 master, interrupt-mask register
constexpr std::uint8_t kPicSlaveMaskPort = 0xA1;   // 8259 slave, interrupt-mask register
constexpr std::uint8_t kStackArgumentDisp = 4;     // [esp+4]: the argument, above the return address
constexpr std::uint8_t kStackReturnDisp = 0;       // [esp]: the return address
constexpr std::uint32_t kImportDescriptorSize = 20;  // one all-zero entry ends an import table

constexpr std::uint32_t Port(std::uint16_t reg) { return svc::kBasePort + reg; }

// The header words the firmware reads back after the loader patched them,
// as offsets in the optional header.
struct HeaderFieldRead {
  Field field;
  std::uint32_t offset;
};
// Offsets count from the optional header; ReportEntryState adds the rest of the address.
constexpr HeaderFieldRead kHeaderFieldReads[] = {
    {Field::kEntryPoint, pe::kEntryPointField},
    {Field::kBaseOfCode, pe::kBaseOfCodeField},
    {Field::kBaseOfData, pe::kBaseOfDataField},
    {Field::kDataDirectory0, pe::kDataDirectoryField},
    {Field::kDataDirectory1, pe::kDataDirectoryField + pe::kDataDirectoryEntrySize},
};

// Texts the code refers to, with their addresses once placed.
struct DataSection {
  std::vector<std::uint8_t> bytes;
  // Returns the text's offset in the section, not an address; the caller adds the image base and
  // section RVA.
  std::uint32_t Add(std::string_view text, bool terminate) {
    const auto at = static_cast<std::uint32_t>(bytes.size());
    bytes.insert(bytes.end(), text.begin(), text.end());
    if (terminate) bytes.push_back(0);
    return at;
  }
};

// Each private method appends instructions to asm_, so the order of the calls is the order in
// which the program runs. It keeps a reference to the options, which must outlive it.
class FirmwareCode {
 public:
  FirmwareCode(const TestFirmwareOptions& options, std::uint32_t imageBase,
               std::uint32_t bannerAddress)
      : options_(options), imageBase_(imageBase), bannerAddress_(bannerAddress) {}

  std::vector<std::uint8_t> Assemble() {
    // The label is needed before its code exists: Report emits calls to it, and ReportSubroutine
    // binds it at the end.
    report_ = asm_.NewLabel();
    if (options_.reportEntry) ReportEntryState();
    if (!options_.banner.empty()) PrintBanner();
    if (options_.confirmBoot) Command(svc::kCmdConfirmBoot);
    if (options_.resetAfterMs) ResetAfter(*options_.resetAfterMs);
    if (options_.hang) Hang();
    // Emitted even after Hang, and needed in front of the subroutine: without it execution would
    // run on into the report code and return from there.
    Halt();
    ReportSubroutine();
    return asm_.Finish();
  }

 private:
  // Must run first: ESP and the stack words are what the loader left.
  void ReportEntryState() {
    // Taken before the first call. Each report call restores ESP on return, so the stack offsets
    // below still refer to the entry stack.
    asm_.Emit(Op::kMovEaxEsp);
    Report(Field::kEsp);
    asm_.Emit(Op::kMovEaxStackDisp, kStackArgumentDisp);
    Report(Field::kArgument);
    asm_.Emit(Op::kMovEaxStackDisp, kStackReturnDisp);
    Report(Field::kReturnAddress);
    // EFLAGS can be read this late because the moves, calls, pushes and port writes so far do not
    // change it.
    asm_.Emit(Op::kPushfd);
    asm_.Emit(Op::kPopEax);
    Report(Field::kEflags);
    asm_.Emit(Op::kInAlImm, kPicMasterMaskPort);
    // The port read fills only al; the upper bits of eax must be cleared before all 32 are
    // reported.
    asm_.Emit(Op::kMovzxEaxAl);
    Report(Field::kPicMasterMask);
    asm_.Emit(Op::kInAlImm, kPicSlaveMaskPort);
    asm_.Emit(Op::kMovzxEaxAl);
    Report(Field::kPicSlaveMask);
    // Walk its own loaded headers as the loader did: the PE offset at 0x3C.
    asm_.Emit(Op::kMovEbxAbs, imageBase_ + pe::kDosPeOffsetField);
    // Leaves out the PE offset, which is in ebx at run time. For the entry point field: 0x110000 +
    // 4 + 20 + 16 = 0x110028, and with ebx = 0x80 the code reads 0x1100A8.
    const std::uint32_t optionalHeader = imageBase_ + pe::kPeSignatureSize + pe::kFileHeaderSize;
    for (const HeaderFieldRead& read : kHeaderFieldReads) {
      asm_.Emit(Op::kMovEaxEbxDisp, optionalHeader + read.offset);
      Report(read.field);
    }
    Command(svc::kCmdSendReport);
  }

  void PrintBanner() {
    const auto next = asm_.NewLabel();
    const auto done = asm_.NewLabel();
    asm_.Emit(Op::kMovEsiImm, bannerAddress_);
    // Set once, outside the loop, as nothing inside it changes edx.
    asm_.Emit(Op::kMovEdxImm, Port(svc::kRegConsole));
    asm_.Bind(next);
    asm_.Emit(Op::kLodsb);
    // Tested before the output, so the closing NUL is not printed. A NUL inside the banner would
    // end it early.
    asm_.Emit(Op::kTestAlAl);
    asm_.Emit(Op::kJzShort, done);
    asm_.Emit(Op::kOutDxAl);
    asm_.Emit(Op::kJmpShort, next);
    asm_.Bind(done);
  }

  // Polls the board time; the subtraction keeps working across the wrap.
  void ResetAfter(std::uint32_t ms) {
    ReadTime();
    asm_.Emit(Op::kMovEbxEax);
    const auto wait = asm_.NewLabel();
    asm_.Bind(wait);
    ReadTime();
    // Elapsed time modulo 2^32: a start of 0xFFFFFFF0 and a reading of 0x10 give 0x20, or 32. The
    // unsigned jump below loops while this is less than ms; with ms = 0 the first check already
    // passes.
    asm_.Emit(Op::kSubEaxEbx);
    asm_.Emit(Op::kCmpEaxImm, ms);
    asm_.Emit(Op::kJbNear, wait);
    Command(svc::kCmdResetBoard);
  }

  void Hang() {
    const auto here = asm_.NewLabel();
    asm_.Bind(here);
    asm_.Emit(Op::kJmpShort, here);
  }

  void Halt() {
    const auto halt = asm_.NewLabel();
    asm_.Bind(halt);
    asm_.Emit(Op::kCli);
    asm_.Emit(Op::kHlt);
    asm_.Emit(Op::kJmpShort, halt);  // a wake-up (NMI) halts again
  }

  // report: eax = value, ecx = field number; uses the stack, so a run also
  // shows that the stack the loader gave works.
  void ReportSubroutine() {
    asm_.Bind(report_);
    // The value is saved because the field number has to go out through al first.
    asm_.Emit(Op::kPushEax);
    asm_.Emit(Op::kMovEdxImm, Port(svc::kRegField));
    asm_.Emit(Op::kMovEaxEcx);
    asm_.Emit(Op::kOutDxAl);
    asm_.Emit(Op::kPopEax);
    asm_.Emit(Op::kMovEdxImm, Port(svc::kRegValue));
    asm_.Emit(Op::kOutDxEax);
    // Sent last, once the field number and the value are both in their ports.
    Command(svc::kCmdStoreField);
    asm_.Emit(Op::kRet);
  }

  // Expects the value in eax. It overwrites eax, ecx and edx but leaves ebx alone, which the
  // header reads rely on.
  void Report(Field field) {
    asm_.Emit(Op::kMovEcxImm, static_cast<std::uint32_t>(field));
    asm_.Emit(Op::kCallNear, report_);
  }

  // Changes edx and al, so a caller must not expect eax to survive.
  void Command(std::uint8_t command) {
    asm_.Emit(Op::kMovEdxImm, Port(svc::kRegCommand));
    asm_.Emit(Op::kMovAlImm, command);
    asm_.Emit(Op::kOutDxAl);
  }

  void ReadTime() {
    Command(svc::kCmdReadTime);
    asm_.Emit(Op::kMovEdxImm, Port(svc::kRegValue));
    asm_.Emit(Op::kInEaxDx);
  }

  const TestFirmwareOptions& options_;
  const std::uint32_t imageBase_;
  const std::uint32_t bannerAddress_;
  X86Emitter asm_;
  X86Emitter::Label report_;
};

}  // namespace

std::uint16_t ImageCrc(const std::vector<std::uint8_t>& image) {
  // Prepares the lookup table before it is used, so callers need no setup of their own.
  Crc16BuildTable();
  return static_cast<std::uint16_t>(Crc16(image.data(), static_cast<int>(image.size())));
}

void SealImage(std::vector<std::uint8_t>& image) {
  const std::uint16_t crc = ImageCrc(image);
  image.push_back(static_cast<std::uint8_t>(crc >> 8));
  image.push_back(static_cast<std::uint8_t>(crc));
}

std::vector<std::uint8_t> BuildTestFirmware(const TestFirmwareOptions& options) {
  PeBuilder pe(PeLayout{kDefaultImageBase, options.alignment});

  DataSection data;
  // Added first, so the offset is 0; with the default alignment the banner lies at 0x110000 +
  // 0x400 = 0x110400. An empty banner still stores its NUL.
  const std::uint32_t bannerOffset = data.Add(options.banner, true);
  data.Add(std::string(kFirmwareDateTag) + options.firmwareDate, true);
  if (options.firmwareMarker) data.Add(kFirmwareMarker, true);
  const std::uint32_t dataRva = pe.AddSection(".data", SectionKind::kData, std::move(data.bytes));

  // An empty import table: a real directory entry for the loader to patch.
  const std::uint32_t importRva = pe.AddSection(
      ".idata", SectionKind::kData, std::vector<std::uint8_t>(kImportDescriptorSize, 0));
  pe.SetDataDirectory(kTestFirmwareImportDirectory, importRva, kImportDescriptorSize);

  FirmwareCode code(options, kDefaultImageBase, kDefaultImageBase + dataRva + bannerOffset);
  const std::uint32_t textRva = pe.AddSection(".text", SectionKind::kCode, code.Assemble());
  pe.SetEntryPoint(textRva);

  // Comes last because Build rejects file data after an uninitialised section. A name over 8
  // characters makes AddSection throw.
  if (!options.stackSectionName.empty()) {
    pe.AddSection(options.stackSectionName, SectionKind::kUninitialized, {}, options.stackSize);
  }

  std::vector<std::uint8_t> image = pe.Build();
  // The trailer covers the finished file, so it can only be added after Build.
  if (options.goodCrc) {
    SealImage(image);
  } else {
    // Inverting flips every bit, so the result can never equal the right CRC: 0x1234 becomes
    // 0xEDCB.
    const std::uint16_t wrong = static_cast<std::uint16_t>(~ImageCrc(image));
    image.push_back(static_cast<std::uint8_t>(wrong >> 8));
    image.push_back(static_cast<std::uint8_t>(wrong));
  }
  return image;
}

}  // namespace fwbuild
