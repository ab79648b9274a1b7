/*
 * Compiles a C guest with the 32-bit cross compiler and readies a board's processor to enter it.
 * The constructor makes the board; Ready then builds the guest, checks its PE headers, copies it
 * into RAM and sets up the call, recording a test failure at whichever step stops it. Report has
 * results only once the caller has run the guest.
 */
#include "tests/cpu/c_guest.h"

#include <algorithm>

#include "image/pe_headers.h"

namespace cputest {
namespace {

constexpr char kAlignment[] = "0x200";  // sections at their relative address in the file

// As the C firmware example is built: freestanding, nothing in .bss, linked
// at the load address with each section at its relative address in the file.
std::string BuildCommand(const ScratchDir& dir, const std::vector<std::string>& sources) {
  const std::string root = MR417_SOURCE_DIR;
  std::string command = std::string(kGuestCompiler) +
                        " -std=c11 -O2 -Wall -Wextra -Wpedantic -Wconversion -Werror -ffreestanding -nostdlib"
                        " -fno-asynchronous-unwind-tables -fno-zero-initialized-in-bss -fno-common"
                        " -fno-stack-check -fno-stack-protector -I'" +
                        root + "' -Wl,--image-base," + std::to_string(kGuestLoadAddress) +
                        " -Wl,--section-alignment," + kAlignment + " -Wl,--file-alignment," + kAlignment +
                        " -Wl,--entry,_guest_start -Wl,--disable-dynamicbase -Wl,--disable-reloc-section -o '" +
                        dir.File("guest.exe") + "'";
  for (const std::string& source : sources) command += " '" + root + "/" + source + "'";
  // -nostdlib also drops libgcc, and the linker searches an archive for symbols still undefined at
  // that point, so it comes after the sources.
  return command + " -lgcc";
}

}  // namespace

bool GuestCompilerInstalled() { return RunCommand(std::string("command -v ") + kGuestCompiler).exitCode == 0; }

BoardGuestTest::BoardGuestTest() {
  board::BoardConfig config;
  config.ramMb = kGuestBoardRamMb;
  config.driveDir = drive_.Path();
  board_ = std::make_unique<board::Board>(config);
}

bool BoardGuestTest::Ready(board::X86Cpu& cpu, const std::vector<std::string>& sources) {
  const CommandResult built = RunCommand(BuildCommand(build_, sources));
  if (built.exitCode != 0) {
    ADD_FAILURE() << built.output;
    return false;
  }
  const std::string file = ReadText(build_.File("guest.exe"));
  const std::vector<std::uint8_t> image(file.begin(), file.end());
  PeHeaders headers;
  if (WalkPeHeaders(image.data(), static_cast<std::uint32_t>(image.size()), &headers) != PeWalkStatus::kOk) {
    ADD_FAILURE() << "the guest is no PE image";
    return false;
  }
  std::uint8_t* loaded = board_->Memory().At(kGuestLoadAddress, static_cast<std::uint32_t>(image.size()));
  if (loaded == nullptr) {
    ADD_FAILURE() << "the guest does not fit in RAM";
    return false;
  }
  // A plain copy of the file is enough: equal section and file alignment puts each section at its
  // relative address, zeroed data is stored in the file instead of .bss, and the image base is the
  // load address, so nothing needs relocating.
  std::copy(image.begin(), image.end(), loaded);
  // The header's entry point is relative to the image base, hence the added load address.
  if (!cpu.CallWithStack(kGuestLoadAddress + headers.entryPoint, kGuestStackTop, kGuestReportAddress, false)) {
    ADD_FAILURE() << "the guest's stack is not in RAM";
    return false;
  }
  return true;
}

std::uint32_t BoardGuestTest::Report(std::uint32_t index) const {
  // Words are four bytes apart: index 2 is read at 0x80008.
  return ReadLe32(board_->Memory().At(kGuestReportAddress + index * sizeof(std::uint32_t), sizeof(std::uint32_t)));
}

}  // namespace cputest
