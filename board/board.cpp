#include "board/board.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "board/event_log.h"

namespace board {

namespace {
std::atomic<Board*> current{nullptr};
std::atomic<std::uint64_t> boardsBuilt{0};
}  // namespace

Board::Board(BoardConfig config)
    : config_(std::move(config)),
      serial_(++boardsBuilt),
      clock_(config_.timeScale, config_.tickStart),
      loop_(clock_),
      ram_(config_.ramMb),
      drive_(config_.driveDir),
      speaker_(clock_),
      cmos_(config_.ramMb),
      cpu_(&pic_) {
  Board* expected = nullptr;
  if (!current.compare_exchange_strong(expected, this)) {
    std::fprintf(stderr, "board: a second board in one process\n");
    std::abort();
  }
  bus_.Map(PicPair::kMasterBase, PicPair::kPortCount, &pic_.MasterPorts());
  bus_.Map(PicPair::kSlaveBase, PicPair::kPortCount, &pic_.SlavePorts());
  bus_.Map(Cmos::kBase, Cmos::kPortCount, &cmos_);
  bus_.Map(Speaker::kPort, Speaker::kPortCount, &speaker_);
  pic_.SetOutputListener([this] { cpu_.Wake(); });
  // A request a device raised during a round is taken at its end, on the
  // loop's own thread.
  loop_.SetBoundary([this] { cpu_.DeliverPending(); });
  OpenEventLog(config_.eventsPath, config_.powerOnIndex);
  // The power-on itself is board time 0, however long the host took to
  // build the board (its clock has been running since the clock member).
  EmitEvent("power-on", {{"ramMb", config_.ramMb}});
  DateEvents(clock_);
}

Board::~Board() {
  current = nullptr;
  loop_.Stop();
  cpu_.Stop();
  keyboard_.Close();
  // Attached devices may still raise lines while they wind down; the
  // processor they would wake is still alive until the members go.
  attached_.clear();
  pic_.SetOutputListener({});
  CloseEventLog();
}

Board* Board::Current() { return current.load(); }

void Board::Attach(std::unique_ptr<IoDevice> device, std::uint16_t base, std::uint16_t count) {
  bus_.Map(base, count, device.get());
  attached_.push_back(std::move(device));
}

}  // namespace board
