// The hand-over to a loaded image: from here on the board's x86 processor
// runs the image's own code, and the power-on ends when that code stops.
#include <cstdint>

#include "board/board.h"
#include "board/cpu.h"
#include "board/event_log.h"
#include "board/firmware_services.h"
#include "board/power.h"
#include "platform/board_link.h"
#include "platform/x86.h"

void SwitchStackAndCall(std::uint32_t entry, std::uint32_t stackTop, std::uint32_t argument) {
  board::Board* board = platform_internal::CurrentBoard();
  if (board == nullptr) board::EndPowerOn(board::PowerEnd::kUnhandledFault, "no board to run the image");
  // The board program attaches it while assembling the board; a board built
  // otherwise (tests) gets it here, when nothing else uses the bus any more.
  board::AttachFirmwareServices(*board);

  const bool interruptsEnabled = InterruptsEnabled();  // the boot path has disabled them
  board::EmitEvent("handover", {{"entry", entry},
                                {"stack", stackTop},
                                {"argument", argument},
                                {"picMasterMask", unsigned{board->Pic().MasterMask()}},
                                {"picSlaveMask", unsigned{board->Pic().SlaveMask()}},
                                {"interruptsEnabled", interruptsEnabled}});

  board::X86Cpu cpu(board->Memory(), board->Bus());
  if (!cpu.CallWithStack(entry, stackTop, argument, interruptsEnabled)) {
    // The push onto the new stack faults, and nothing can handle it any more.
    board::EndPowerOn(board::PowerEnd::kReset, "processor shutdown: image stack outside RAM");
  }
  const board::CpuRunResult result = cpu.Run();
  board::EndPowerOn(board::PowerEndOfStop(result.stop), board::StopCause(result, "image"));
}
