// The board's start stage, one power-on per case, on loader files linked by
// the host's linker (file offsets unlike relative addresses, uninitialised
// data without file bytes) and sealed as the image tool seals a loader.
// Cases: a good loader starts in flat protected mode with its data in place,
// its uninitialised data cleared over RAM that held other bytes, and its
// argument; a name in other case is found; no file; no markers, or only the
// firmware marker; a CRC error; an image in the load window, in the start
// area, past RAM, or with imports; and the replacement's leftovers: no
// Loader.exe beside a good or a damaged Loader.new, and a damaged Loader.exe
// beside a good Loader.new. The drive is never written by the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "board/boot_block.h"
#include "board/board.h"
#include "board/event_log.h"
#include "board/io_device.h"
#include "board/power.h"
#include "board/x86_arch.h"
#include "board_program/flat_start.h"
#include "board_program/loader_start.h"
#include "board_program/start_area.h"
#include "image/marker_values.h"
#include "image/pe_headers.h"
#include "tests/cpu/toolchain.h"
#include "tests/event_text.h"
#include "tools/image_tool_check.h"
#include "tools/test_loader.h"

namespace {

constexpr std::uint32_t kRamMb = 8;
constexpr std::uint32_t kRamBytes = kRamMb << 20;
constexpr std::uint32_t kGoodBase = 0x400000;
constexpr std::uint32_t kSectionAlignment = 0x1000;
constexpr std::uint32_t kFileAlignment = 0x200;  // file offsets differ from relative addresses
constexpr std::uint16_t kProbePort = 0x600;      // nothing else of the board answers there
constexpr std::uint32_t kDataWord = 0x5EED1234;
constexpr std::uint8_t kLeftoverByte = 0xA5;     // what RAM holds before the start
constexpr std::uint32_t kFlatSelectors =  // CS above DS, as the guest reports them
    (std::uint32_t{board_program::kFlatCodeSelector} << 16) | board_program::kFlatDataSelector;
constexpr std::uint8_t kDamageMask = 0x01;
constexpr int kBitsPerByte = 8;
constexpr std::uint32_t kImportTableBytes = 40;  // one entry naming a module, then the all-zero end

// The words the guest reports, each an event: its data word plus a word of
// its uninitialised data (zero after a right start), CS and DS, its one
// argument and the installed RAM the boot block it points to tells; then, as a kernel does, it loads an IDT of its own and takes an
// INT through it (the handler's entry and its IRET load CS through the GDT
// the board gave it) and reports the handler's mark. Then it returns from
// its entry.
constexpr char kGuest[] = R"(
.text
.globl _start
_start:
  mov eax, [value]
  add eax, [cleared + 0x1000]
  mov dx, PROBE
  out dx, eax
  mov eax, cs
  shl eax, 16
  mov ax, ds
  out dx, eax
  mov eax, [esp + 4]
  out dx, eax
  mov ecx, [eax + BOOT_MAGIC]
  cmp ecx, MAGIC
  jne 1f
  mov eax, [eax + BOOT_RAM]
  out dx, eax
1:
  mov eax, offset handler
  mov [gate], ax
  mov word ptr [gate + 2], CODE
  mov word ptr [gate + 4], INTERRUPT_GATE
  shr eax, 16
  mov [gate + 6], ax
  lidt [idtr]
  int VECTOR
  mov eax, esi
  out dx, eax
  ret
handler:
  mov esi, HANDLED
  iret
.data
value: .long DATA_WORD
idtr: .word VECTOR * 8 + 7
      .long idt
)";
constexpr char kGuestTail[] = R"(
.bss
cleared: .space 0x2000
idt: .space VECTOR * 8
gate: .space 8
)";
constexpr std::uint32_t kVector = 0x30;
constexpr std::uint32_t kHandledMark = 0x1DD0;

// Four port writes make one word: the processor splits an OUT of 32 bits
// into its bytes, low first.
class Probe final : public board::IoDevice {
 public:
  static constexpr std::uint16_t kPorts = sizeof(std::uint32_t);
  std::uint8_t Read8(std::uint16_t) override { return 0; }
  void Write8(std::uint16_t offset, std::uint8_t value) override {
    word_ |= std::uint32_t{value} << (kBitsPerByte * offset);
    if (offset + 1 == kPorts) {
      board::EmitEvent("probe", {{"value", word_}});
      word_ = 0;
    }
  }

 private:
  std::uint32_t word_ = 0;
};

enum class Image {
  kGood,
  kNoMarkers,
  kFirmwareMarkerOnly,
  kCrcError,
  kInLoadWindow,
  kInStartArea,
  kPastRam,
  kImports,
};

std::string Markers(Image image) {
  switch (image) {
    case Image::kNoMarkers: return "";
    case Image::kFirmwareMarkerOnly: return std::string(kFirmwareMarkerPrefix) + kFirmwareMarker;
    default: return image_tool::LoaderMarkerText();
  }
}

std::uint32_t BaseOf(Image image) {
  switch (image) {
    case Image::kInLoadWindow: return 0x300000;  // runs into the window's last 64 KB
    case Image::kInStartArea: return 0x0FF000;   // runs from below 1 MB into the start area
    case Image::kPastRam: return kRamBytes - kSectionAlignment;
    default: return kGoodBase;
  }
}

// The import table moved onto the code, whose first bytes read as an entry
// naming a module: what the board sees of an image that imports.
void AddImportDirectory(std::vector<std::uint8_t>& file) {
  PeHeaders headers;
  ASSERT_EQ(WalkPeHeaders(file.data(), static_cast<std::uint32_t>(file.size()), &headers), PeWalkStatus::kOk);
  const std::uint32_t entry = headers.dataDirectoryOffset + pe::kImportDirectory * pe::kDataDirectoryEntrySize;
  WriteLe32(file.data() + entry, kSectionAlignment);
  WriteLe32(file.data() + entry + sizeof(std::uint32_t), kImportTableBytes);
}

std::vector<std::uint8_t> Build(Image image) {
  // The gate's word at byte 4 is a zero byte, then the access byte.
  const unsigned gateAccessWord = unsigned{board::x86::kGateInterrupt32 | board::x86::kGatePresent} << kBitsPerByte;
  char symbols[512];
  std::snprintf(symbols, sizeof symbols,
                ".set PROBE, 0x%X\n.set DATA_WORD, 0x%X\n.set CODE, 0x%X\n.set INTERRUPT_GATE, 0x%X\n"
                ".set VECTOR, 0x%X\n.set HANDLED, 0x%X\n.set BOOT_MAGIC, 0x%X\n.set MAGIC, 0x%X\n"
                ".set BOOT_RAM, 0x%X\n",
                kProbePort, kDataWord, board_program::kFlatCodeSelector, gateAccessWord, kVector, kHandledMark,
                static_cast<unsigned>(offsetof(board::boot::BootBlock, magic)), board::boot::kMagic,
                static_cast<unsigned>(offsetof(board::boot::BootBlock, ramBytes)));
  const std::string markers = Markers(image);
  const std::string source = std::string(symbols) + kGuest +
                             (markers.empty() ? "" : ".ascii \"" + markers + "\"\n") + kGuestTail;
  std::vector<std::uint8_t> file = cputest::LinkPe(source, BaseOf(image), kSectionAlignment, kFileAlignment);
  if (image == Image::kImports) AddImportDirectory(file);
  file = image_tool::SealedImage(file);
  if (image == Image::kCrcError) file[file.size() / 2] ^= kDamageMask;  // one bit, as a failing drive loses it
  return file;
}

const std::vector<std::uint8_t>& ImageBytes(Image image) {
  static std::map<Image, std::vector<std::uint8_t>> built;
  auto found = built.find(image);
  if (found == built.end()) found = built.emplace(image, Build(image)).first;
  return found->second;
}

std::string Crc16Text(const std::vector<std::uint8_t>& file) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X", file[file.size() - 2], file[file.size() - 1]);
  return text;
}

struct DriveFile {
  std::string name;  // as the host folder holds it
  Image image;
};

struct StartCase {
  std::string name;
  std::vector<DriveFile> files;
  board::PowerEnd end;
  std::vector<std::string> events;  // fragments the event log holds, in this order
  std::string screen;               // a fragment of the board's screen; empty: the loader's start is silent
};
std::ostream& operator<<(std::ostream& out, const StartCase& c) { return out << c.name; }

// The guest's reports after a right start in a board of kRamMb.
std::vector<std::string> GuestRan(const std::string& file, Image image) {
  return {R"("event":"loader-start","powerOn":1,"file":")" + file + R"(","size":)" +
              std::to_string(ImageBytes(image).size()) + R"(,"crc16":")" + Crc16Text(ImageBytes(image)) +
              R"(","base":)" + std::to_string(kGoodBase),
          R"("event":"probe","powerOn":1,"value":)" + std::to_string(kDataWord) + "}",
          R"("event":"probe","powerOn":1,"value":)" + std::to_string(kFlatSelectors) + "}",
          R"("event":"probe","powerOn":1,"value":)" + std::to_string(board_program::kBootBlockAddress) + "}",
          R"("event":"probe","powerOn":1,"value":)" + std::to_string(kRamBytes) + "}",
          R"("event":"probe","powerOn":1,"value":)" + std::to_string(kHandledMark) + "}",
          // A loader that returns from its entry ends as a loader's main that returns.
          R"("event":"loader-stops","powerOn":1,"result":)", R"("event":"loader-returned","powerOn":1,"cause":"Loader stops"})"};
}

std::vector<std::string> NotStarted(const std::string& file, const std::string& fault) {
  return {R"("event":"loader-not-started","powerOn":1,"file":")" + file + R"(","fault":")" + fault + "\"",
          R"("event":"halted","powerOn":1,"cause":"no loader started: )"};
}

// Names as JSON writes them.
constexpr char kExe[] = R"(C:\\Loader.exe)";
constexpr char kNew[] = R"(C:\\Loader.new)";

std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string() + " " + std::to_string(entry.file_size()));
  }
  return names;
}

class LoaderStartTest : public testing::TestWithParam<StartCase> {};

TEST_P(LoaderStartTest, starts_only_a_whole_loader_it_can_place) {
  ASSERT_TRUE(cputest::LinkerHasPe()) << "the linker cannot write PE32 images (i386pe)";
  const StartCase& c = GetParam();
  const cputest::ScratchDir scratch;
  const std::string drive = scratch.File("drive");
  std::filesystem::create_directory(drive);
  for (const DriveFile& file : c.files) {
    const std::vector<std::uint8_t>& bytes = ImageBytes(file.image);
    std::ofstream(drive + "/" + file.name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const std::set<std::string> before = Listing(drive);
  const std::string events = scratch.File("events.jsonl");
  const std::string screen = scratch.File("screen.txt");

  const board::PowerCycleResult result = board::RunPowerCycles(1, [&](int index) {
    board::BoardConfig config;
    config.ramMb = kRamMb;
    config.driveDir = drive;
    config.eventsPath = events;
    config.powerOnIndex = index;
    auto* board = new board::Board(config);  // the power-on's process ends without tearing down
    board->Display().SetSink([&screen](std::string_view text) {
      std::ofstream(screen, std::ios::app) << text;
    });
    board->Attach(std::make_unique<Probe>(), kProbePort, Probe::kPorts);
    std::fill_n(board->Memory().Data(), board->Memory().Size(), kLeftoverByte);
    board_program::StartLoaderImage(*board, board::Pacing::kClosed);
  });

  EXPECT_EQ(result.lastEnd, c.end) << board::PowerEndName(result.lastEnd);
  const std::string log = eventtext::Undated(cputest::ReadText(events));
  std::size_t at = 0;
  for (const std::string& event : c.events) {
    at = log.find(event, at);
    ASSERT_NE(at, std::string::npos) << "missing in order: " << event << "\n" << log;
  }
  const std::string shown = cputest::ReadText(screen);
  if (c.screen.empty()) {
    EXPECT_EQ(shown, "");
  } else {
    EXPECT_NE(shown.find(c.screen), std::string::npos) << shown;
  }
  EXPECT_EQ(Listing(drive), before) << "the start wrote the drive";
}

INSTANTIATE_TEST_SUITE_P(
    Start, LoaderStartTest,
    testing::Values(
        StartCase{"good_loader_starts", {{"Loader.exe", Image::kGood}}, board::PowerEnd::kLoaderReturned,
                  GuestRan(kExe, Image::kGood), ""},
        StartCase{"name_in_other_case_is_found", {{"LOADER.EXE", Image::kGood}}, board::PowerEnd::kLoaderReturned,
                  GuestRan(kExe, Image::kGood), ""},
        StartCase{"no_loader_file", {}, board::PowerEnd::kHalted, NotStarted(kExe, "missing"),
                  "C:\\Loader.exe: not found"},
        StartCase{"file_without_markers", {{"Loader.exe", Image::kNoMarkers}}, board::PowerEnd::kHalted,
                  NotStarted(kExe, "no-firmware-marker"), "C:\\Loader.exe: no firmware marker"},
        StartCase{"firmware_marker_alone", {{"Loader.exe", Image::kFirmwareMarkerOnly}}, board::PowerEnd::kHalted,
                  NotStarted(kExe, "no-loader-marker"), "C:\\Loader.exe: no loader marker"},
        StartCase{"crc_error", {{"Loader.exe", Image::kCrcError}}, board::PowerEnd::kHalted,
                  NotStarted(kExe, "crc-error"), "C:\\Loader.exe: CRC-16 error"},
        StartCase{"image_overlaps_load_window", {{"Loader.exe", Image::kInLoadWindow}}, board::PowerEnd::kHalted,
                  NotStarted(kExe, "reserved-overlap"), "the firmware load window 00110000-0030FFFF"},
        StartCase{"image_overlaps_start_area", {{"Loader.exe", Image::kInStartArea}}, board::PowerEnd::kHalted,
                  NotStarted(kExe, "reserved-overlap"), "the board's start area 00100000-0010FFFF"},
        StartCase{"image_past_ram", {{"Loader.exe", Image::kPastRam}}, board::PowerEnd::kHalted,
                  NotStarted(kExe, "past-ram"), "C:\\Loader.exe: runs past the board's RAM"},
        StartCase{"image_with_imports", {{"Loader.exe", Image::kImports}}, board::PowerEnd::kHalted,
                  NotStarted(kExe, "imports"), "C:\\Loader.exe: imports from other modules"},
        StartCase{"missing_loader_beside_good_ready_file_starts_it", {{"Loader.new", Image::kGood}},
                  board::PowerEnd::kLoaderReturned, GuestRan(kNew, Image::kGood), ""},
        StartCase{"missing_loader_beside_damaged_ready_file", {{"Loader.new", Image::kCrcError}},
                  board::PowerEnd::kHalted, NotStarted(kNew, "crc-error"),
                  "C:\\Loader.new: CRC-16 error"},
        StartCase{"damaged_loader_beside_good_ready_file",
                  {{"Loader.exe", Image::kCrcError}, {"Loader.new", Image::kGood}}, board::PowerEnd::kHalted,
                  NotStarted(kExe, "crc-error"), "C:\\Loader.exe: CRC-16 error"}),
    testing::PrintToStringParamName());

}  // namespace
