// A guest written in C for the board kernel's target, run on a board: built
// freestanding by the board's 32-bit compiler with the options the target
// check uses, placed in the board's RAM as the loader places an image, and
// entered at guest_start with one argument, the address of a report the
// test reads once the guest has returned.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/cpu.h"
#include "tests/cpu/toolchain.h"

namespace cputest {

inline constexpr char kGuestCompiler[] = "i686-w64-mingw32-gcc";
inline constexpr std::uint32_t kGuestLoadAddress = board::Ram::kLoadWindowBase;
inline constexpr std::uint32_t kGuestReportAddress = 0x80000;
inline constexpr std::uint32_t kGuestStackTop = 0xA0000;
inline constexpr std::uint32_t kGuestBoardRamMb = 8;

[[nodiscard]] bool GuestCompilerInstalled();

// A board with drive C: in a scratch folder; a test attaches the devices its
// guest talks to.
class BoardGuestTest : public testing::Test {
 protected:
  BoardGuestTest();

  // Builds the guest from sources (paths inside the source tree), places it
  // and readies cpu to call its entry with interrupts disabled. False, with
  // the failure recorded, when any step fails.
  [[nodiscard]] bool Ready(board::X86Cpu& cpu, const std::vector<std::string>& sources);
  // Word index of the guest's report.
  [[nodiscard]] std::uint32_t Report(std::uint32_t index) const;

  ScratchDir build_;
  ScratchDir drive_;
  std::unique_ptr<board::Board> board_;
};

}  // namespace cputest
