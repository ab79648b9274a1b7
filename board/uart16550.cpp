#include "board/uart16550.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "board/clock.h"
#include "board/uart16550_regs.h"

namespace board {
namespace {

using namespace uart;

// A line that nothing drives idles at mark; a null-modem cable to a peer
// that is always ready shows CTS, DSR and DCD.
constexpr std::uint8_t kModemInputsAtPowerOn = kMsrCts | kMsrDsr | kMsrDcd;

}  // namespace

Uart16550::Uart16550(const UartConfig& config, const Clock& clock, IrqLine irq)
    : config_(config), clock_(clock), irq_(std::move(irq)) {
  Reset();
  transmitter_ = std::thread([this] { TransmitterLoop(); });
}

Uart16550::~Uart16550() {
  {
    std::lock_guard guard(lock_);
    closing_ = true;
  }
  changed_.notify_all();
  // The back-end's threads may sit in Receive() and its Transmit() may hold
  // the transmitter thread; closing_ releases the first, Stop() the second.
  if (backend_) backend_->Stop();
  transmitter_.join();
}

// Power-on values (PC16550D table IV, master reset), with the model's own
// choices where the chip leaves a register undefined.
void Uart16550::Reset() {
  rbr_ = 0;
  thr_ = 0;
  ier_ = 0;                               // every interrupt disabled
  lcr_ = 0;                               // 5 data bits, 1 stop bit, no parity, DLAB 0
  mcr_ = 0;                               // DTR, RTS, OUT1, OUT2 off: the 8259 line is gated off
  lsr_ = kLsrThrEmpty | kLsrTxEmpty;      // transmitter idle, nothing received
  msr_ = kModemInputsAtPowerOn;           // inputs as wired, no changes latched
  scr_ = 0;                               // undefined on the chip; 0 here
  divisor_ = 12;                          // undefined on the chip; 9600 baud here, so a
                                          // byte written before the divisor is set still moves
  thrEmptyPending_ = false;
  thrNamedByIir_ = false;
  thrRaisedNanos_ = 0;
  shifting_ = false;
  tsr_ = 0;
  txLine_.Reset();
  rxLine_.Reset();
  // The FIFO control register is accepted and ignored: the loader never
  // enables the FIFO, so the model is the one-byte 16450 data path, and
  // FIFO-probing software sees IIR bits 6..7 at 0 ("no FIFO") as on a 16450.
  // Loopback (MCR bit 4) is stored but not modelled, for the same reason.
  UpdateIrq();
}

void Uart16550::Connect(std::unique_ptr<UartBackend> backend) {
  UartBackend* started = nullptr;
  {
    std::lock_guard guard(lock_);
    if (backend_ || !backend) return;
    backend_ = std::move(backend);
    started = backend_.get();
  }
  started->Start(*this);
}

// The one place that decides the pending cause and the interrupt output.
// The chip reports the highest-priority cause that its enable bit lets
// through (PC16550D table IV):
//   1 receiver line status   OE, PE, FE or BI set          ELSI
//   2 received data          DR set                        ERBFI
//   3 transmitter empty      THRE latched since the event  ETBEI
//   4 modem status           any MSR delta bit             EDSSI
// On a PC the chip's INTR pin reaches the 8259 only through OUT2.
// The line callback runs under lock_, so the 8259 side must never call
// back into this UART while it holds its own lock.
void Uart16550::UpdateIrq() {
  if ((ier_ & kIerLineStatus) && (lsr_ & kLsrErrors)) {
    iir_ = kIirLineStatus;
  } else if ((ier_ & kIerRxData) && (lsr_ & kLsrDataReady)) {
    iir_ = kIirRxData;
  } else if ((ier_ & kIerThrEmpty) && thrEmptyPending_) {
    iir_ = kIirThrEmpty;
  } else if ((ier_ & kIerModemStatus) && (msr_ & kMsrDeltas)) {
    iir_ = kIirModemStatus;
  } else {
    iir_ = kIirNoPending;
  }
  const bool level = iir_ != kIirNoPending && (mcr_ & kMcrOut2) != 0;
  if (level != irqLevel_) {
    irqLevel_ = level;
    if (irq_) irq_(level);
  }
  changed_.notify_all();
}

std::uint8_t Uart16550::Read8(std::uint16_t offset) {
  std::lock_guard guard(lock_);
  CatchUp();
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (offset) {
    case kRbr: {
      if (dlab) return static_cast<std::uint8_t>(divisor_ & 0xFF);
      lsr_ &= static_cast<std::uint8_t>(~kLsrDataReady);
      UpdateIrq();
      return rbr_;
    }
    case kIer:
      if (dlab) return static_cast<std::uint8_t>(divisor_ >> 8);
      return ier_;
    case kIir: {
      const std::uint8_t value = iir_;
      // Reading IIR while it names the transmitter is what acknowledges that
      // cause; the other causes clear only at their source. A handler that
      // reads IIR again without writing THR had nothing to send.
      thrNamedByIir_ = value == kIirThrEmpty;
      if (value == kIirThrEmpty) {
        thrEmptyPending_ = false;
        UpdateIrq();
      }
      return value;
    }
    case kLcr:
      return lcr_;
    case kMcr:
      return mcr_;
    case kLsr: {
      const std::uint8_t value = lsr_;
      lsr_ &= static_cast<std::uint8_t>(~kLsrErrors);  // error bits clear on read
      UpdateIrq();
      return value;
    }
    case kMsr: {
      const std::uint8_t value = msr_;
      msr_ &= static_cast<std::uint8_t>(~kMsrDeltas);  // change bits clear on read
      UpdateIrq();
      return value;
    }
    case kScr:
      return scr_;
    default:
      return 0xFF;  // outside the register file: nothing drives the bus
  }
}

void Uart16550::Write8(std::uint16_t offset, std::uint8_t value) {
  std::lock_guard guard(lock_);
  CatchUp();
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (offset) {
    case kThr:
      if (dlab) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
      } else {
        WriteThr(value);
      }
      break;
    case kIer: {
      if (dlab) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8));
        break;
      }
      const std::uint8_t enabled = value & kIerMask;
      const bool thrEnabledNow = (enabled & kIerThrEmpty) && !(ier_ & kIerThrEmpty);
      ier_ = enabled;
      // Enabling the transmitter interrupt while THRE is set raises it at
      // once (observed on 8250-family parts and relied on by drivers that
      // prime transmission this way); disabling it forgets a latched one.
      if (thrEnabledNow) {
        thrEmptyPending_ = (lsr_ & kLsrThrEmpty) != 0;
        thrRaisedNanos_ = NowNanos();
      }
      if (!(ier_ & kIerThrEmpty)) thrEmptyPending_ = thrNamedByIir_ = false;
      UpdateIrq();
      break;
    }
    case kFcr:
      break;  // no FIFO: see Reset()
    case kLcr:
      lcr_ = value;
      break;
    case kMcr:
      mcr_ = value & kMcrMask;
      UpdateIrq();  // OUT2 gates the line
      break;
    case kScr:
      scr_ = value;
      break;
    default:
      break;  // LSR and MSR are read-only
  }
}

void Uart16550::WriteThr(std::uint8_t value) {
  // An interrupt handler's answer is served in no board time: it counts from
  // when the interrupt was raised, so a handler that ran late on the host
  // does not leave a gap on the line. Any other write counts from now.
  const bool answersInterrupt = (ier_ & kIerThrEmpty) && (thrEmptyPending_ || thrNamedByIir_);
  // A write while THR is still full replaces the waiting byte, as on the chip.
  thr_ = value;
  lsr_ &= static_cast<std::uint8_t>(~(kLsrThrEmpty | kLsrTxEmpty));
  thrEmptyPending_ = thrNamedByIir_ = false;
  if (!shifting_) StartShifting(std::max(answersInterrupt ? thrRaisedNanos_ : NowNanos(), txLine_.FreeAt()));
  UpdateIrq();
}

// THR moves to the shift register: THR is empty again (a new cause for the
// transmitter interrupt) and the byte takes one character time on the line.
void Uart16550::StartShifting(std::uint64_t startNanos) {
  tsr_ = thr_;
  shifting_ = true;
  txLine_.StartAt(startNanos, CharacterNanosLocked());
  lsr_ |= kLsrThrEmpty;
  thrEmptyPending_ = true;
  thrRaisedNanos_ = startNanos;
}

// Passes the bytes that have left the line to the back-end, and moves the
// line on at the stop bit of the byte shifting when no register access did.
void Uart16550::TransmitterLoop() {
  std::unique_lock lock(lock_);
  while (!closing_) {
    AdvanceTransmitter();
    if (!sent_.empty()) {
      const std::uint8_t byte = sent_.front();
      sent_.pop_front();
      UartBackend* backend = backend_.get();
      if (backend != nullptr) {
        handingOver_ = true;
        lock.unlock();
        const UartBackend::Flow flow = backend->Transmit(byte);
        lock.lock();
        handingOver_ = false;
        if (flow == UartBackend::Flow::kHeldBack) RestartAfterHold();
      }
      if (SetTxEmptyWhenDone()) UpdateIrq();
    } else if (shifting_) {
      (void)WaitUntil(lock, txLine_.FreeAt());
    } else {
      changed_.wait(lock, [this] { return closing_ || shifting_ || !sent_.empty(); });
    }
  }
}

void Uart16550::AdvanceTransmitter() {
  if (!shifting_) return;
  const std::uint64_t now = NowNanos();
  bool moved = false;
  while (shifting_ && txLine_.FreeAt() <= now && sent_.size() < kSentBacklog) {
    sent_.push_back(tsr_);
    if (!(lsr_ & kLsrThrEmpty)) {
      // The next byte was waiting: it starts where this one ended.
      StartShifting(txLine_.FreeAt());
    } else {
      shifting_ = false;
    }
    moved = true;
  }
  SetTxEmptyWhenDone();
  if (moved) UpdateIrq();
}

// TEMT: nothing waits in THR or the shift register, and the peer has every
// byte, so that a program that waits for it before it ends loses nothing.
bool Uart16550::SetTxEmptyWhenDone() {
  const bool done = !shifting_ && (lsr_ & kLsrThrEmpty) && sent_.empty() && !handingOver_;
  if (!done || (lsr_ & kLsrTxEmpty)) return false;
  lsr_ |= kLsrTxEmpty;
  return true;
}

// The peer held the line back: the byte shifting now has to go out whole
// after the hold, so the line runs on from here.
void Uart16550::RestartAfterHold() {
  if (!shifting_) return;
  const std::uint64_t character = CharacterNanosLocked();
  const std::uint64_t end = NowNanos() + character;
  if (end <= txLine_.FreeAt()) return;
  txLine_.RestartAt(end, character);
}

bool Uart16550::Receive(const std::uint8_t* bytes, std::size_t count) {
  std::unique_lock lock(lock_);
  if (closing_) return false;
  for (std::size_t i = 0; i < count; ++i) {
    // A byte the peer had ready starts where the one before ended, not when
    // this thread got round to it; after a pause it starts now.
    incoming_.push_back({bytes[i], rxLine_.Offer(NowNanos(), CharacterNanosLocked())});
  }
  while (!closing_) {
    LandDueBytes();
    if (incoming_.empty()) return true;
    const std::uint64_t due = incoming_.front().endNanos;
    if (NowNanos() < due) {
      (void)WaitUntil(lock, due);
    } else if (lsr_ & kLsrDataReady) {
      changed_.wait(lock);  // lossless: until the loader reads the byte before
    }
  }
  incoming_.clear();
  return false;
}

// A register access sees the line as it is by now in board time, whether or
// not the model's threads have got round to it: a driver that runs late (on
// a busy host or at a large time scale) catches up at once.
void Uart16550::CatchUp() {
  AdvanceTransmitter();
  LandDueBytes();
}

void Uart16550::LandDueBytes() {
  if (incoming_.empty()) return;
  const std::uint64_t now = NowNanos();
  bool landed = false;
  while (!incoming_.empty() && incoming_.front().endNanos <= now) {
    if (lsr_ & kLsrDataReady) {
      if (receiveMode_ == ReceiveMode::kLossless) break;
      lsr_ |= kLsrOverrun;  // 16450 data path: a byte that lands on an unread one destroys it
    }
    rbr_ = incoming_.front().byte;
    lsr_ |= kLsrDataReady;
    incoming_.pop_front();
    landed = true;
  }
  if (landed) UpdateIrq();
}

void Uart16550::LineIdle() {
  std::lock_guard guard(lock_);
  rxLine_.Idle();
}

void Uart16550::SetReceiveMode(ReceiveMode mode) {
  std::lock_guard guard(lock_);
  receiveMode_ = mode;
}

void Uart16550::SetModemInputs(std::uint8_t inputs) {
  std::lock_guard guard(lock_);
  inputs &= kMsrInputs;
  const std::uint8_t before = msr_ & kMsrInputs;
  const std::uint8_t flipped = before ^ inputs;
  std::uint8_t deltas = msr_ & kMsrDeltas;
  if (flipped & kMsrCts) deltas |= kMsrDeltaCts;
  if (flipped & kMsrDsr) deltas |= kMsrDeltaDsr;
  if (flipped & kMsrDcd) deltas |= kMsrDeltaDcd;
  if ((before & kMsrRi) && !(inputs & kMsrRi)) deltas |= kMsrTrailingRi;  // trailing edge only
  msr_ = static_cast<std::uint8_t>(inputs | deltas);
  UpdateIrq();
}

bool Uart16550::IrqLevel() const {
  std::lock_guard guard(lock_);
  return irqLevel_;
}

std::uint32_t Uart16550::Divisor() const {
  std::lock_guard guard(lock_);
  return divisor_ == 0 ? 0x10000u : divisor_;
}

double Uart16550::CharacterMicros() const {
  return static_cast<double>(CharacterNanos()) / 1000.0;
}

std::uint64_t Uart16550::CharacterNanos() const {
  std::lock_guard guard(lock_);
  return CharacterNanosLocked();
}

Uart16550::LineRun Uart16550::ReceiveRun() const {
  std::lock_guard guard(lock_);
  return rxLine_.Run();
}

Uart16550::LineRun Uart16550::TransmitRun() const {
  std::lock_guard guard(lock_);
  return txLine_.Run();
}

// Start bit, 5..8 data bits, the parity bit, and 1, 1.5 (5 data bits) or 2
// stop bits; counted in half bits so that 1.5 stays exact.
std::uint64_t Uart16550::CharacterNanosLocked() const {
  const std::uint64_t dataBits = 5 + (lcr_ & kLcrWordLength);
  const std::uint64_t parityBits = (lcr_ & kLcrParity) ? 1 : 0;
  std::uint64_t stopHalfBits = 2;
  if (lcr_ & kLcrTwoStopBits) stopHalfBits = dataBits == 5 ? 3 : 4;
  const std::uint64_t halfBits = 2 * (1 + dataBits + parityBits) + stopHalfBits;
  // A zero divisor counts a full 16-bit cycle in the chip's down-counter.
  const std::uint64_t divisor = divisor_ == 0 ? 0x10000u : divisor_;
  return LinePacer::CharacterNanos(halfBits, kClocksPerBit * divisor, kInputClockHz);
}

std::uint64_t Uart16550::NowNanos() const { return clock_.NowMicros() * 1000; }

bool Uart16550::WaitUntil(std::unique_lock<std::mutex>& lock, std::uint64_t deadlineNanos) {
  const double scale = clock_.Scale();
  while (!closing_) {
    const std::uint64_t now = NowNanos();
    if (now >= deadlineNanos) return true;
    // Board time runs scale times as fast as host time.
    const auto hostNanos = static_cast<std::int64_t>(static_cast<double>(deadlineNanos - now) / scale);
    changed_.wait_for(lock, std::chrono::nanoseconds(std::max<std::int64_t>(hostNanos, 1000)));
  }
  return false;
}

}  // namespace board
