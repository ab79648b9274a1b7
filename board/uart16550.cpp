#include "board/uart16550.h"

#include <algorithm>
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

Uart16550::Uart16550(const UartConfig& config, EventLoop& loop, IrqLine irq)
    : config_(config), loop_(loop), clock_(loop.BoardClock()), irq_(std::move(irq)) {
  Reset();
  timer_ = loop_.AddTimer([this] { Service(); });
}

Uart16550::Uart16550(const UartConfig& config, const Clock& clock, IrqLine irq)
    : config_(config),
      ownLoop_(std::make_unique<EventLoop>(clock)),
      loop_(*ownLoop_),
      clock_(clock),
      irq_(std::move(irq)) {
  Reset();
  timer_ = loop_.AddTimer([this] { Service(); });
}

Uart16550::~Uart16550() {
  {
    std::lock_guard guard(lock_);
    closing_ = true;
  }
  landed_.notify_all();  // a Receive() in progress gives up
  if (ownLoop_) ownLoop_->Stop();
  loop_.Remove(timer_);  // waits for a Service() in progress
  if (backend_) backend_->Stop();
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
}

std::uint8_t Uart16550::Read8(std::uint16_t offset) {
  std::lock_guard guard(lock_);
  const RearmOnReturn rearm(*this);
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
  const RearmOnReturn rearm(*this);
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

// The loop's timer: the line has moved on since the last register access.
void Uart16550::Service() {
  std::lock_guard guard(lock_);
  armedAt_ = EventLoop::kNever;  // the loop disarmed it to run it
  if (closing_) return;
  CatchUp();
  Rearm();
}

// The next moment the line does something nobody asked about: the stop bit
// of the byte shifting out, or of the next byte coming in (unless that one
// waits for the loader to read the byte before it, in lossless mode).
void Uart16550::Rearm() {
  std::uint64_t next = EventLoop::kNever;
  if (shifting_ && sent_.size() < kSentBacklog) next = txLine_.FreeAt();
  const bool receiverFree = !(lsr_ & kLsrDataReady) || receiveMode_ == ReceiveMode::kStrict;
  if (!incoming_.empty() && receiverFree) next = std::min(next, incoming_.front().endNanos);
  if (next == armedAt_ || closing_) return;
  armedAt_ = next;
  // A strict receiver overruns when a byte stays unread for a character: a
  // round started late would make overruns the loader never caused.
  loop_.Arm(timer_, next,
            receiveMode_ == ReceiveMode::kStrict ? EventLoop::Sharing::kOnTime : EventLoop::Sharing::kMayWait);
}

void Uart16550::AdvanceTransmitter() {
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
  // Bytes a peer held back go on once it takes them again, even when the
  // transmitter finished meanwhile and nothing shifts any more.
  HandOver();
  SetTxEmptyWhenDone();
  if (moved) UpdateIrq();
}

void Uart16550::HandOver() {
  while (!sent_.empty() && !heldBack_) {
    if (backend_ && backend_->Transmit(sent_.front()) == UartBackend::Flow::kHeldBack) {
      heldBack_ = true;
      return;
    }
    sent_.pop_front();  // taken, or nobody at the other end: the byte is gone
  }
}

void Uart16550::TransmitterFreed(bool peerHeldBack) {
  std::lock_guard guard(lock_);
  if (heldBack_) {
    heldBack_ = false;
    if (peerHeldBack) RestartAfterHold();
  }
  CatchUp();
  if (SetTxEmptyWhenDone()) UpdateIrq();
  Rearm();
}

// TEMT: nothing waits in THR or the shift register, and the peer has every
// byte, so that a program that waits for it before it ends loses nothing.
bool Uart16550::SetTxEmptyWhenDone() {
  const bool done = !shifting_ && (lsr_ & kLsrThrEmpty) && sent_.empty() && (!backend_ || backend_->Drained());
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

bool Uart16550::Offer(const std::uint8_t* bytes, std::size_t count) {
  std::lock_guard guard(lock_);
  if (closing_) return false;
  for (std::size_t i = 0; i < count; ++i) {
    // A byte the peer had ready starts where the one before ended, not when
    // the back-end got round to it; after a pause it starts now.
    incoming_.push_back({bytes[i], rxLine_.Offer(NowNanos(), CharacterNanosLocked())});
  }
  offeredBytes_ += count;
  LandDueBytes();
  Rearm();
  return true;
}

bool Uart16550::Receive(const std::uint8_t* bytes, std::size_t count) {
  if (!Offer(bytes, count)) return false;
  std::unique_lock lock(lock_);
  const std::uint64_t target = offeredBytes_;
  landed_.wait(lock, [&] { return closing_ || landedBytes_ >= target; });
  return landedBytes_ >= target;
}

std::size_t Uart16550::IncomingCount() const {
  std::lock_guard guard(lock_);
  return incoming_.size();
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
    ++landedBytes_;
    landed = true;
  }
  if (!landed) return;
  UpdateIrq();
  landed_.notify_all();
  if (incoming_.empty() && backend_) backend_->RoomToReceive();
}

void Uart16550::LineIdle() {
  std::lock_guard guard(lock_);
  rxLine_.Idle();
}

void Uart16550::SetReceiveMode(ReceiveMode mode) {
  std::lock_guard guard(lock_);
  receiveMode_ = mode;
  armedAt_ = EventLoop::kNever;  // armed again even for the same moment: how late it may run has changed
  Rearm();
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

std::uint64_t Uart16550::NowNanos() const { return clock_.NowNanos(); }

}  // namespace board
