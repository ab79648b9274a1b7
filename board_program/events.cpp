#include "board_program/events.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "board/board.h"
#include "board/event_log.h"
#include "board/firmware_services.h"

namespace board_program {
namespace {

// Host time between looks at the speaker. The speaker keeps every beep with
// its start, so a slower look loses none (the last look follows the stop);
// a faster one would cost an idle board a few per cent of a core.
constexpr auto kBeepPoll = std::chrono::milliseconds(10);

std::atomic<bool> beepReporterStop{false};
std::thread beepReporter;

}  // namespace

void AttachReportingFirmwareServices(board::Board& board) {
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
  backend.appendFile = [appendFile](std::string_view dosPath, std::string_view bytes) {
    const bool done = appendFile(dosPath, bytes);
    if (bytes == board::fwsvc::kBootOkLine) {
      board::EmitEvent("firmware-confirmation", {{"file", dosPath}, {"written", done}});
    }
    return done;
  };
  board.Attach(std::make_unique<board::FirmwareServices>(std::move(backend)), board::fwsvc::kBasePort,
               board::fwsvc::kPortCount);
}

void StartBeepReporter(board::Board& board) {
  board::Speaker& speaker = board.Beeper();
  beepReporterStop = false;
  beepReporter = std::thread([&speaker] {
    std::size_t reported = 0;
    const auto report = [&speaker, &reported] {
      const auto beeps = speaker.Beeps();
      for (; reported < beeps.size(); ++reported) {
        board::EmitEvent("beep", {{"index", static_cast<int>(reported + 1)}, {"startMs", beeps[reported].startMs}});
      }
    };
    while (!beepReporterStop) {
      report();
      std::this_thread::sleep_for(kBeepPoll);
    }
    report();
  });
}

void StopBeepReporter() {
  beepReporterStop = true;
  if (beepReporter.joinable()) beepReporter.join();
}

}  // namespace board_program
