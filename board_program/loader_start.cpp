#include "board_program/loader_start.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "board/boot_block.h"
#include "board/cpu.h"
#include "board/event_log.h"
#include "board/power.h"
#include "board/target_info_block.h"
#include "board_program/flat_start.h"
#include "board_program/loader_file.h"
#include "board_program/pe_placement.h"
#include "board_program/start_area.h"

namespace board_program {
namespace {

constexpr char kStopTitle[] = "\r\nMR417-K board: no loader to start\r\n";
constexpr char kStopTail[] = "\r\nThe board stops.\r\n";

std::string Hex4(std::uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
  return text;
}

[[noreturn]] void StopBoard(board::Board& board, const StartRefusal& refusal) {
  const std::string text = refusal.Text();
  board.Display().Write(kStopTitle + text + kStopTail);
  board::EmitEvent("loader-not-started",
                   {{"file", refusal.dosPath}, {"fault", RowOf(refusal.fault).name}, {"reason", text}});
  board::EndPowerOn(board::PowerEnd::kHalted, "no loader started: " + text);
}

// The block the loader's kernel reads at its entry; false when the start
// area is not all RAM.
bool WriteBootBlock(const board::Board& board, board::Ram& ram) {
  board::boot::BootBlock block{};
  block.magic = board::boot::kMagic;
  block.version = board::boot::kVersion;
  block.ramBytes = ram.Size();
  block.kernelConfigPresent = board.Config().kernelConfigPresent ? 1 : 0;
  board::FillTargetInfo(board.Config(), block.targetInfo);
  board::FillKernelConfig(board.Config(), block.kernelConfig);
  std::uint8_t* at = ram.At(kBootBlockAddress, sizeof block);
  if (at == nullptr) return false;
  std::memcpy(at, &block, sizeof block);
  return true;
}

}  // namespace

void StartLoaderImage(board::Board& board, board::Pacing pacing) {
  board::Ram& ram = board.Memory();
  std::variant<LoaderFile, StartRefusal> chosen = ChooseLoaderFile(board.DriveC(), ram.Size());
  if (const auto* refusal = std::get_if<StartRefusal>(&chosen)) StopBoard(board, *refusal);
  const LoaderFile& file = std::get<LoaderFile>(chosen);

  const std::variant<PlacedImage, StartRefusal> placed = PlacePeImage(ram, file);
  if (const auto* refusal = std::get_if<StartRefusal>(&placed)) StopBoard(board, *refusal);
  const PlacedImage& image = std::get<PlacedImage>(placed);
  if (!WriteFlatStart(ram, image.entry) || !WriteBootBlock(board, ram)) {
    StopBoard(board, StartRefusal{file.dosPath, StartFault::kPastRam, "the board's start area"});
  }

  board::EmitEvent("loader-start", {{"file", file.dosPath},
                                    {"size", std::uint64_t{file.bytes.size()}},
                                    {"crc16", Hex4(file.Crc16())},
                                    {"base", image.base},
                                    {"entry", image.entry},
                                    {"stack", kStartStackTop}});
  board::X86Cpu cpu(ram, board.Bus());
  cpu.ConnectInterruptController(board.Pic());
  cpu.DriveBoardTime(board.Clock(), board.Loop(), board::TimeDrive{.pacing = pacing});
  // The start area lies in RAM (WriteFlatStart said so), and the stack with it.
  static_cast<void>(cpu.CallWithStack(kStartCodeAddress, kStartStackTop, kBootBlockAddress, false));
  const board::CpuRunResult result = cpu.Run();
  if (result.stop == board::CpuStop::kReturned) {
    // The loader's main returned through its entry: the end a loader run
    // natively reports, with main's result as the entry returned it.
    const std::uint32_t mainResult = cpu.ReadRegister(board::CpuRegister::kEax);
    board::EmitEvent("loader-stops", {{"result", static_cast<std::int32_t>(mainResult)}});
    board::EndPowerOn(board::PowerEnd::kLoaderReturned, "Loader stops");
  }
  board::EndPowerOn(board::PowerEndOfStop(result.stop), board::StopCause(result, "loader"));
}

}  // namespace board_program
