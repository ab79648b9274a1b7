#include "board_program/power_on.h"

#include <unistd.h>

#include <string>
#include <thread>

#include "app/machine_services.h"
#include "app/program_entry.h"
#include "board/board.h"
#include "board/console_port.h"
#include "board/drive_port.h"
#include "board/event_log.h"
#include "board/handover_port.h"
#include "board/line/setting.h"
#include "board/ne2000.h"
#include "board/pit_port.h"
#include "board/power.h"
#include "board/processor_time.h"
#include "board/uart16550.h"
#include "board_program/debugger.h"
#include "board_program/events.h"
#include "board_program/loader_start.h"
#include "board_program/terminal.h"
#include "board_program/try_watch.h"
#include "platform/startup.h"

namespace board_program {
namespace {

constexpr std::uint16_t kUartPortCount = 8;

void WireUarts(board::Board& board, const SerialEndpoints& lines) {
  for (std::size_t i = 0; i < board::kUartPorts.size(); ++i) {
    const board::UartConfig& port = board::kUartPorts[i];
    const int irq = port.irq;
    auto uart = std::make_unique<board::Uart16550>(port, board.Loop(),
                                                   [&board, irq](bool level) { board.Pic().SetLine(irq, level); });
    board::Uart16550& wired = *uart;
    board.Attach(std::move(uart), port.base, kUartPortCount);
    if (lines[i]) {
      if (lines[i]->Setting().strict) wired.SetReceiveMode(board::Uart16550::ReceiveMode::kStrict);
      wired.Connect(lines[i]->NewBackend());
    }
  }
}

void WireNic(board::Board& board, const ProgramOptions& options) {
  if (!options.nic) return;
  board::Ne2000Config config;
  config.ioBase = options.nic->ioBase;
  config.mac = options.nic->mac;
  config.faultOnData = options.nic->faulty;
  board.Attach(std::make_unique<board::Ne2000>(config), config.ioBase, board::Ne2000::kPortCount);
}

// The technician's keys: typed ones from standard input for as long as it
// lasts, scripted ones at the first power-on.
void WireKeyboard(board::Board& board, const ProgramOptions& options, int powerOnIndex) {
  if (powerOnIndex == 1 && !options.keys.empty()) {
    std::string keys;
    board.Keys().Push(UnescapeKeysInto(options.keys, keys));
  }
  board::Keyboard& keyboard = board.Keys();
  // Detached: it may sit in read() until the power-on's process ends.
  std::thread([&keyboard] {
    char chunk[64];
    for (;;) {
      const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (got <= 0) break;
      keyboard.Push(std::string_view(chunk, static_cast<std::size_t>(got)));
    }
  }).detach();
}

// Board time may run as fast as the loader's work goes only while nothing
// in host time waits on it: no line to a peer, nobody typing at a terminal.
board::Pacing PacingFor(const SerialEndpoints& lines) {
  for (const auto& line : lines) {
    if (line && line->Setting().kind != board::SerialKind::kNone) return board::Pacing::kHostLine;
  }
  return ::isatty(STDIN_FILENO) != 0 ? board::Pacing::kHostLine : board::Pacing::kClosed;
}

}  // namespace

void RunPowerOn(const ProgramOptions& options, const SerialEndpoints& lines, int powerOnIndex) {
  board::BoardConfig config;
  config.ramMb = options.ramMb;
  config.driveDir = options.driveDir;
  config.timeScale = options.timeScale;
  config.kernelPort = options.kernelPort;
  config.eventsPath = options.eventsPath;
  config.powerOnIndex = powerOnIndex;
  // Never destroyed: every end of a power-on leaves the process at once.
  auto* board = new board::Board(config);
  // The loader on the board's processor drives board time from power-on.
  if (options.loaderMode == LoaderMode::kImage) board->Clock().DriveFromPowerOn();

  WireUarts(*board, lines);
  WireNic(*board, options);
  FirmwareWatch watch;
  if (!options.gdb.empty()) watch = ServeDebugger(options);
  if (!options.tryImage.empty()) watch = WatchTryBoot(*board, options);
  AttachReportingFirmwareServices(*board, std::move(watch));
  ReportBeeps(*board);
  WireKeyboard(*board, options, powerOnIndex);

  if (options.loaderMode == LoaderMode::kImage) {
    // The loader's kernel reaches the drive, the screen and keyboard, and
    // announces its hand-over, through the board's own ports.
    board::AttachDrivePort(*board);
    board::AttachConsolePort(*board);
    board::AttachHandoverPort(*board);
    board::AttachPit(*board);  // the kernel's clock tick
    StartLoaderImage(*board, PacingFor(lines));
  }
  const int result = PlatformStart(GetMemoryRegion, LoaderMain);
  board::EmitEvent("loader-stops", {{"result", result}});
  board::EndPowerOn(board::PowerEnd::kLoaderReturned, "Loader stops");
}

}  // namespace board_program
