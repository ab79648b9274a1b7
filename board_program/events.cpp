#include "board_program/events.h"

#include <memory>
#include <string>

#include "board/board.h"
#include "board/event_log.h"
#include "board/firmware_services.h"

namespace board_program {

void AttachReportingFirmwareServices(board::Board& board, FirmwareWatch watch) {
  board::FirmwareServicesBackend backend = board::BoardFirmwareBackend(board);
  auto print = backend.print;
  // A firmware prints a character at a time; the event carries whole lines.
  auto pending = std::make_shared<std::string>();
  backend.print = [print, pending](std::string_view text) {
    print(text);
    for (const char c : text) {
      if (c == '\r') continue;
      if (c != '\n') {
        pending->push_back(c);
        continue;
      }
      board::EmitEvent("firmware-output", {{"line", *pending}});
      pending->clear();
    }
  };
  auto appendFile = backend.appendFile;
  backend.appendFile = [appendFile, confirmed = watch.confirmed](std::string_view dosPath, std::string_view bytes) {
    const bool done = appendFile(dosPath, bytes);
    if (bytes == board::fwsvc::kBootOkLine) {
      board::EmitEvent("firmware-confirmation", {{"file", dosPath}, {"written", done}});
      if (confirmed) confirmed();
    }
    return done;
  };
  if (watch.powerEnds) {
    backend.endPowerOn = [endPowerOn = backend.endPowerOn, powerEnds = watch.powerEnds](board::PowerEnd end,
                                                                                       std::string_view cause) {
      powerEnds(end);
      endPowerOn(end, cause);
    };
  }
  board.Attach(std::make_unique<board::FirmwareServices>(std::move(backend)), board::fwsvc::kBasePort,
               board::fwsvc::kPortCount);
}

void ReportBeeps(board::Board& board) {
  board.Beeper().OnBeep([](std::size_t number, const board::Beep& beep) {
    board::EmitEvent("beep", {{"index", static_cast<int>(number)}, {"startMs", beep.startMs}});
  });
}

}  // namespace board_program
