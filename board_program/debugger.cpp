#include "board_program/debugger.h"

#include "board/cpu.h"
#include "board/gdb/server.h"

namespace board_program {

FirmwareWatch ServeDebugger(const ProgramOptions& options) {
  // Never destroyed, as the board is not: every end of a power-on leaves the process at once.
  auto* server = new board::gdb::GdbServer(*options.gdbListener, options.gdbWait);
  board::X86Cpu::SetSupervisor(server);
  FirmwareWatch watch;
  watch.powerEnds = [server](board::PowerEnd end) { server->PowerEnds(end); };
  return watch;
}

}  // namespace board_program
