#include "host/file_sender.h"

#include <algorithm>

#include "host/host_session.h"
#include "image/crc16.h"
#include "link/frame_codec.h"
#include "link/packets.h"

// Timing rule. The line is slow and the host writes ahead of it: a DATA block
// handed to the line leaves the host only after every byte written before it.
// So each packet gets an estimate of the time its last byte leaves the host
// ("leaves"): the later of now and when the line frees up, plus its own
// encoded size over lineBytesPerSecond. Its answer is awaited until leaves
// plus answerMarginMs; only then is it sent again. On a 115,200-baud line a
// block behind fifteen others therefore waits its ~42 s of queue before its
// clock starts, and is not resent while it still sits in the queue.
//
// The estimate must never drift far from the line. Each answer to a packet
// sent once proves that the packet, and all written before it, have left: if
// it arrives earlier than estimated, every later estimate moves earlier by the
// same amount. On a line faster than lineBytesPerSecond (a simulated board, a
// socket) the estimates thus follow the acknowledgements, and a lost block is
// resent a margin after the line showed it should have arrived.
//
// A line slower than that (a board that falls behind its line, or a host
// too busy to write) must not look like a lossy one. So the owner says when
// the line really took a block's last byte (BlockLeft): the block's answer is
// awaited from then on, and a block that left later than estimated moves the
// estimates of everything written after it by as much. A block that still
// waits in the host when its time runs out is not sent again and costs no try.
//
// And the host never writes far ahead of the line (maxBacklogSeconds): a
// resent block can only leave after what is already written, and the loader
// gives a missing block 30 s before it stops reading. With at most about two
// blocks of backlog a resend leaves well within that time.

namespace host {
namespace {

using Clock = FileSender::Clock;

constexpr std::int32_t kReservedBytes = packet::connect::kRequestSeq - packet::connect::kReserved;
constexpr unsigned kHighByteShift = 8;
constexpr std::uint32_t kByteMask = 0xFF;
// The frame around a packet: two ENDs and the sum byte (stuffed at worst).
constexpr int kFrameOverhead = 4;
constexpr int kLargestBlock = HostSession::kMaxPacketToBoard - packet::data::kHeaderLength;

std::vector<std::uint8_t> Words(std::uint8_t type, std::initializer_list<std::int32_t> words) {
  std::vector<std::uint8_t> packet{type};
  for (const std::int32_t word : words) {
    packet.resize(packet.size() + sizeof(std::int32_t));
    packet::PutLe32(&packet[packet.size() - sizeof(std::int32_t)], word);
  }
  return packet;
}

void AppendCrc(std::vector<std::uint8_t>& packet) {
  const std::uint32_t crc = Crc16(packet.data(), static_cast<int>(packet.size()));
  packet.push_back(static_cast<std::uint8_t>((crc >> kHighByteShift) & kByteMask));
  packet.push_back(static_cast<std::uint8_t>(crc & kByteMask));
}

bool CrcRight(const std::uint8_t* packet, int length) {
  const int covered = length - packet::kCrcTrailerLength;
  const std::uint32_t trailer = static_cast<std::uint32_t>(packet[covered]) << kHighByteShift | packet[covered + 1];
  return Crc16(packet, covered) == trailer;
}

// Bytes the framed packet takes on the line: stuffing doubles END and ESC.
int LineBytes(const std::vector<std::uint8_t>& packet) {
  int bytes = kFrameOverhead;
  for (const std::uint8_t byte : packet) bytes += (byte == kFrameEnd || byte == kFrameEsc) ? 2 : 1;
  return bytes;
}

Clock::duration Seconds(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

FileSender::Settings Sane(FileSender::Settings settings) {
  settings.blockSize = std::clamp(settings.blockSize, 1, kLargestBlock);
  settings.window = std::max(settings.window, 1);
  settings.maxTries = std::max(settings.maxTries, 1);
  if (!(settings.lineBytesPerSecond > 0)) settings.lineBytesPerSecond = FileSender::Settings{}.lineBytesPerSecond;
  settings.answerMarginMs = std::max(settings.answerMarginMs, 0);
  settings.finishDelayMs = std::max(settings.finishDelayMs, 0);
  if (!(settings.maxBacklogSeconds >= 0)) settings.maxBacklogSeconds = 0;
  return settings;
}

}  // namespace

FileSender::FileSender(Settings settings, Callbacks callbacks)
    : settings_(Sane(settings)), callbacks_(std::move(callbacks)), sizes_(settings_.blockSize) {
  Crc16BuildTable();
}

// --- Starting ---

void FileSender::Start(std::vector<std::uint8_t> bytes, Clock::time_point now) {
  if (state_ != State::kIdle) return;  // one transfer per sender
  bytes_ = std::move(bytes);
  state_ = State::kConnecting;
  connect_.key = callbacks_.nextSequence ? callbacks_.nextSequence() : 0;
  SendConnect(now);
}

void FileSender::Refuse(const std::string& reason, Clock::time_point now) {
  if (state_ != State::kIdle) return;
  refusal_ = reason.empty() ? std::string("the request cannot be served") : reason;
  Start({}, now);
}

void FileSender::SendConnect(Clock::time_point now) {
  namespace connect = packet::connect;
  std::vector<std::uint8_t> packet = Words(packet::CONNECT, {kFileService, connect::kDirectionSend,
                                                             static_cast<std::int32_t>(bytes_.size())});
  packet.resize(packet.size() + kReservedBytes, 0);
  packet.resize(connect::kRequestSeq + sizeof(std::int32_t));
  packet::PutLe32(&packet[connect::kRequestSeq], connect_.key);
  Transmit(std::move(packet), connect_, now);
}

// --- Packets from the loader ---

bool FileSender::OnPacket(const std::uint8_t* packet, int length, Clock::time_point now) {
  if (packet == nullptr || length <= 0) return false;
  const packet::TypeInfo* info = packet::FindType(packet[0]);
  if (info == nullptr || !info->hasCrc || !packet::IsComplete(*info, packet, length)) return false;
  if (!CrcRight(packet, length)) return false;

  if (packet[0] == packet::CONNECT_REPLY) {
    namespace reply = packet::connect_reply;
    const bool awaited = !connected_ && connect_.tries > 0 &&
                         (state_ == State::kConnecting || closeWhenAccepted_) &&
                         packet::GetLe32(packet + reply::kService) == kFileService &&
                         packet::GetLe32(packet + reply::kRequestSeq) == connect_.key;
    if (awaited) OnConnectReply(packet, now);
    return awaited;
  }

  namespace control = packet::control;
  if (!connected_ || packet::GetLe32(packet + control::kConnectionId) != connectionId_) return false;
  const std::int32_t value = packet::GetLe32(packet + control::kValue);
  switch (packet[0]) {
    case packet::DATA_ACK:
      OnDataAck(value, now);
      return true;
    case packet::FINISH_ACK:
      if (state_ == State::kFinishing && finish_.tries > 0 && value == finish_.key) {
        state_ = State::kDone;
        if (callbacks_.progress) callbacks_.progress(bytes_.size(), bytes_.size());
        Finish(true, "sent " + std::to_string(bytes_.size()) + " bytes");
      }
      return true;
    case packet::CLOSE:
      OnClose(value, now);
      return true;
    case packet::CLOSE_ACK:
      if (closeOpen_ && value == close_.key) closeOpen_ = false;
      return true;
    default:
      return false;  // CONNECT, DATA, FINISH: what this side sends, not what it answers
  }
}

void FileSender::OnConnectReply(const std::uint8_t* packet, Clock::time_point now) {
  namespace reply = packet::connect_reply;
  if (packet::GetLe32(packet + reply::kResult) != reply::kAccepted) {
    closeWhenAccepted_ = false;
    if (state_ != State::kConnecting) return;  // already given up
    state_ = State::kFailed;
    // A refusal is what Refuse wanted as much as an accepted and closed connection.
    Finish(false, refusal_.empty() ? "the board refused the connection" : refusal_);
    return;
  }
  connected_ = true;
  connectionId_ = packet::GetLe32(packet + reply::kConnectionId);
  if (state_ != State::kConnecting || !refusal_.empty()) {
    // Cancelled or given up while connecting, or only connected to refuse:
    // the board's receiver must end, so it hears a CLOSE.
    closeWhenAccepted_ = false;
    SendClose(now);
    if (state_ == State::kConnecting) {
      state_ = State::kFailed;
      Finish(false, refusal_);
    }
    return;
  }
  state_ = State::kSending;
  if (bytes_.empty()) {
    AllAcked(now);
    return;
  }
  FillWindow(now);
}

void FileSender::OnDataAck(std::int32_t seq, Clock::time_point now) {
  // Late and repeated acknowledgements (the loader answers every copy of a
  // block it sees) carry no news.
  if (state_ != State::kSending || seq < 0) return;
  const auto index = static_cast<std::uint64_t>(seq);
  if (index < base_ || index >= next_) return;
  Pending& block = blocks_[index - base_];
  if (block.acked) return;
  block.acked = true;
  ackedBytes_ += block.size;
  if (block.tries == 1) LineCaughtUp(block, now);
  if (settings_.adaptToLosses) {
    if (block.tries == 1) sizes_.Delivered(static_cast<int>(block.size));
    ResendPassed(block.order, now);
  }
  if (callbacks_.progress) callbacks_.progress(ackedBytes_, bytes_.size());
  while (!blocks_.empty() && blocks_.front().acked) {
    blocks_.pop_front();
    ++base_;
  }
  if (blocks_.empty() && nextOffset_ == bytes_.size()) {
    AllAcked(now);
    return;
  }
  FillWindow(now);
}

void FileSender::OnClose(std::int32_t requestSeq, Clock::time_point now) {
  SendAnswer(packet::CLOSE_ACK, requestSeq, now);
  // The board has ended its side: a CLOSE of ours would find nobody to answer it.
  closeOpen_ = false;
  if (!Busy()) return;
  const bool nothingTaken = ackedBytes_ == 0 && !bytes_.empty();
  state_ = State::kFailed;
  blocks_.clear();
  Finish(false, nothingTaken ? "the board closed the connection before taking any data "
                               "(is the file larger than it takes?)"
                             : "the board closed the connection");
}

void FileSender::Cancel(Clock::time_point now) {
  if (!Busy()) return;
  if (connected_) {
    SendClose(now);
  } else {
    closeWhenAccepted_ = true;  // the CONNECT may still be accepted
  }
  state_ = State::kFailed;
  blocks_.clear();
  Finish(false, "the board cancelled");
}

// --- Time ---

void FileSender::Tick(Clock::time_point now) {
  const int most = settings_.maxTries;
  switch (state_) {
    case State::kConnecting:
      if (connect_.deadline > now) break;
      if (connect_.tries >= most) {
        closeWhenAccepted_ = true;  // a late acceptance still gets its CLOSE
        state_ = State::kFailed;
        Finish(false, refusal_.empty()
                          ? "the board did not answer the connection request after " + std::to_string(most) + " tries"
                          : refusal_);
        break;
      }
      SendConnect(now);
      break;
    case State::kSending:
      for (Pending& block : blocks_) {
        if (block.acked || block.deadline > now) continue;
        if (callbacks_.waitingInHost && callbacks_.waitingInHost(connectionId_, block.key)) {
          block.deadline = now + block.margin;  // BlockLeft sets the real one
          continue;
        }
        if (block.tries >= most) {
          Fail("block " + std::to_string(block.key) + " was not acknowledged after " + std::to_string(most) +
                   " tries; the connection is closed",
               now);
          return;
        }
        sizes_.Lost(static_cast<int>(block.size));
        SendBlock(block, now);
      }
      FillWindow(now);
      break;
    case State::kFinishing:
      if (finish_.deadline > now) break;
      if (finish_.tries >= most) {
        Fail("the board did not answer FINISH after " + std::to_string(most) + " tries; the connection is closed",
             now);
        break;
      }
      SendControl(packet::FINISH, finish_, now);
      break;
    default:
      break;
  }
  if (closeOpen_ && close_.deadline <= now) {
    if (close_.tries >= most) {
      closeOpen_ = false;  // the board's receiver ends by its own read limit
    } else {
      SendControl(packet::CLOSE, close_, now);
    }
  }
}

std::optional<Clock::time_point> FileSender::NextDeadline() const {
  std::optional<Clock::time_point> next;
  const auto consider = [&next](Clock::time_point t) {
    if (!next || t < *next) next = t;
  };
  switch (state_) {
    case State::kConnecting:
      consider(connect_.deadline);
      break;
    case State::kSending:
      for (const Pending& block : blocks_) {
        if (!block.acked) consider(block.deadline);
      }
      if (const auto write = NextBlockTime()) consider(*write);
      break;
    case State::kFinishing:
      consider(finish_.deadline);
      break;
    default:
      break;
  }
  if (closeOpen_) consider(close_.deadline);
  return next;
}

bool FileSender::Busy() const {
  return state_ == State::kConnecting || state_ == State::kSending || state_ == State::kFinishing;
}

int FileSender::InFlight() const {
  return static_cast<int>(std::count_if(blocks_.begin(), blocks_.end(), [](const Pending& b) { return !b.acked; }));
}

// --- Sending ---

bool FileSender::MayWriteBlock(Clock::time_point now) const {
  return state_ == State::kSending && nextOffset_ < bytes_.size() &&
         next_ - base_ < static_cast<std::uint64_t>(settings_.window) &&
         lineFreeAt_ - Seconds(settings_.maxBacklogSeconds) <= now;
}

// When the line's backlog will have shrunk enough for the next new block, if
// only the backlog holds it back.
std::optional<Clock::time_point> FileSender::NextBlockTime() const {
  if (state_ != State::kSending || nextOffset_ >= bytes_.size() ||
      next_ - base_ >= static_cast<std::uint64_t>(settings_.window)) {
    return std::nullopt;
  }
  return lineFreeAt_ - Seconds(settings_.maxBacklogSeconds);
}

void FileSender::FillWindow(Clock::time_point now) {
  while (MayWriteBlock(now)) {
    const auto size = static_cast<std::uint64_t>(settings_.adaptToLosses ? sizes_.NextSize() : settings_.blockSize);
    Pending block{static_cast<std::int32_t>(next_), 0, {}, {}, false};
    block.offset = nextOffset_;
    block.size = std::min<std::uint64_t>(size, bytes_.size() - nextOffset_);
    blocks_.push_back(block);
    nextOffset_ += block.size;
    ++next_;
    SendBlock(blocks_.back(), now);
  }
}

void FileSender::SendBlock(Pending& block, Clock::time_point now) {
  namespace data = packet::data;
  std::vector<std::uint8_t> packet =
      Words(packet::DATA, {connectionId_, block.key, static_cast<std::int32_t>(block.size)});
  const auto from = bytes_.begin() + static_cast<std::ptrdiff_t>(block.offset);
  packet.insert(packet.end(), from, from + static_cast<std::ptrdiff_t>(block.size));
  Transmit(std::move(packet), block, now);
}

void FileSender::SendControl(std::uint8_t type, Pending& request, Clock::time_point now) {
  Transmit(Words(type, {connectionId_, request.key}), request, now);
}

void FileSender::SendClose(Clock::time_point now) {
  close_ = Pending{};
  close_.key = callbacks_.nextSequence ? callbacks_.nextSequence() : 0;
  closeOpen_ = true;
  SendControl(packet::CLOSE, close_, now);
}

void FileSender::SendAnswer(std::uint8_t type, std::int32_t value, Clock::time_point now) {
  Queue(Words(type, {connectionId_, value}), now);
}

Clock::time_point FileSender::Queue(std::vector<std::uint8_t> packet, Clock::time_point now) {
  AppendCrc(packet);
  const Clock::time_point start = std::max(now, lineFreeAt_);
  lineFreeAt_ = start + Seconds(LineBytes(packet) / settings_.lineBytesPerSecond);
  // A line that refuses the packet loses it like a noisy line would: the
  // resend after the time-out covers both.
  if (callbacks_.send) callbacks_.send(packet);
  return lineFreeAt_;
}

void FileSender::Transmit(std::vector<std::uint8_t> packet, Pending& pending, Clock::time_point now) {
  pending.leaves = Queue(std::move(packet), now);
  pending.margin = std::chrono::milliseconds(settings_.answerMarginMs);
  pending.deadline = pending.leaves + pending.margin;
  ++pending.tries;
  pending.order = ++sends_;
}

void FileSender::LineCaughtUp(const Pending& answered, Clock::time_point now) {
  if (answered.leaves <= now) return;
  const Clock::duration early = answered.leaves - now;
  lineFreeAt_ = std::max(now, lineFreeAt_ - early);
  for (Pending& block : blocks_) {
    if (block.acked) continue;
    // Written before the answered one: it has left too.
    block.leaves = block.leaves <= answered.leaves ? std::min(block.leaves, now) : block.leaves - early;
    block.deadline = block.leaves + block.margin;
  }
}

void FileSender::BlockLeft(std::int32_t connectionId, std::int32_t dataSeq, Clock::time_point now) {
  if (state_ != State::kSending || connectionId != connectionId_) return;
  const auto left = std::find_if(blocks_.begin(), blocks_.end(),
                                 [&](const Pending& block) { return block.key == dataSeq && !block.acked; });
  if (left == blocks_.end() || now <= left->leaves) return;
  const Clock::duration late = now - left->leaves;
  const std::uint64_t order = left->order;
  for (Pending& block : blocks_) {
    // Written with it or after it: none of these can have left sooner.
    if (block.acked || block.order < order) continue;
    block.leaves += late;
    block.deadline = block.leaves + block.margin;
  }
  lineFreeAt_ += late;
}

void FileSender::AllAcked(Clock::time_point now) {
  state_ = State::kFinishing;
  finish_ = Pending{};
  finish_.key = callbacks_.nextSequence ? callbacks_.nextSequence() : 0;
  if (bytes_.empty()) {
    SendControl(packet::FINISH, finish_, now);
    return;
  }
  // Not sent yet (tries 0): Tick sends it once the loader's reader had time
  // to take the blocks it acknowledged.
  finish_.deadline = now + std::chrono::milliseconds(settings_.finishDelayMs);
  if (settings_.finishDelayMs == 0) SendControl(packet::FINISH, finish_, now);
}

void FileSender::Fail(const std::string& message, Clock::time_point now) {
  if (connected_) SendClose(now);
  state_ = State::kFailed;
  blocks_.clear();
  Finish(false, message);
}

void FileSender::Finish(bool ok, const std::string& message) {
  if (reported_) return;
  reported_ = true;
  if (callbacks_.finished) callbacks_.finished(ok, message);
}

void FileSender::ResendPassed(std::uint64_t order, Clock::time_point now) {
  for (Pending& block : blocks_) {
    // One out of tries is failed by Tick at its deadline.
    if (block.acked || block.order > order || block.tries >= settings_.maxTries) continue;
    sizes_.Lost(static_cast<int>(block.size));
    SendBlock(block, now);
    block.margin = std::chrono::milliseconds(settings_.passedAnswerMarginMs);
    block.deadline = block.leaves + block.margin;
  }
}

}  // namespace host
