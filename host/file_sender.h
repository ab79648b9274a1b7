// The sending side of one connection to the loader's file service: connect,
// send the file in numbered blocks with a window of unacknowledged blocks,
// resend what is not acknowledged in time, finish. The loader accepts; this
// side connects. Time is passed in, so tests drive it without waiting, and
// the object never writes anything but through Callbacks::send.
//
// Use: Start (or Refuse), then pass every connection packet from the board to
// OnPacket, call Tick whenever NextDeadline has passed, and Cancel when the
// board sends FILE_CANCEL or INFO_CANCEL. Pass the packets that arrived
// before calling Tick: a line write may block for a long while, and acks
// that wait unread would look like losses.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/block_size_policy.h"

namespace host {

class FileSender {
 public:
  using Clock = std::chrono::steady_clock;

  struct Settings {
    int blockSize = 32752;              // data bytes per DATA block (the largest the loader takes)
    int window = 16;                    // blocks in flight
    double lineBytesPerSecond = 11520;  // 115,200 8N1: used to time retransmissions
    int maxTries = 8;                   // sends of one block (or FINISH/CONNECT) before giving up
    // Time for the board's answer once a packet has left the host: the
    // board's handling and the answer's own trip back.
    int answerMarginMs = 2000;
    // Pause between the last acknowledgement and FINISH: the loader
    // acknowledges a block when it stores it, before its reader has taken it,
    // and blocks not yet taken when FINISH arrives are lost. The reader is
    // woken as the block is stored, so a few of its wake-ups are enough;
    // every millisecond here is one the line stands idle.
    int finishDelayMs = 50;
    // No new block is written while the line is estimated to be this far
    // behind: a resent block waits behind everything already written, and
    // the loader stops waiting for a missing block after 30 s.
    double maxBacklogSeconds = 6;
    // On a noisy line: new blocks sized by a BlockSizePolicy (blockSize is
    // then the largest), and a block sent again as soon as one sent after it
    // is acknowledged, instead of after its time-out.
    bool adaptToLosses = false;
    // Answer time of a block sent again because a later one was
    // acknowledged: the line is alive, so its answer is due soon, and if
    // this send is lost too, with the window full no later acknowledgement
    // will say so. A later time-out resend waits the full answerMarginMs.
    int passedAnswerMarginMs = 500;
  };

  enum class State { kIdle, kConnecting, kSending, kFinishing, kDone, kFailed };

  struct Callbacks {
    std::function<bool(const std::vector<std::uint8_t>& packet)> send;  // one packet, unframed
    std::function<std::int32_t()> nextSequence;                          // the host's packet counter
    std::function<void(std::uint64_t acked, std::uint64_t total)> progress;
    std::function<void(bool ok, const std::string& message)> finished;   // once, at kDone/kFailed
    // Whether a block (connection, data seq) still waits in the host with no
    // byte handed to the line: its answer cannot be late yet, so its
    // time-out costs no try. Without it, every block counts as written.
    std::function<bool(std::int32_t connectionId, std::int32_t dataSeq)> waitingInHost;
  };

  // The file service's number, as the loader registers it.
  static constexpr std::int32_t kFileService = 128;

  FileSender(Settings settings, Callbacks callbacks);
  FileSender(const FileSender&) = delete;
  FileSender& operator=(const FileSender&) = delete;

  // Sends CONNECT (service 128, direction 1, value = bytes.size()).
  void Start(std::vector<std::uint8_t> bytes, Clock::time_point now);
  // Refuses a request on the line: CONNECT for service 128 followed by CLOSE
  // (so the loader's receiver ends and its menu comes back); finished(false,
  // reason) follows.
  void Refuse(const std::string& reason, Clock::time_point now);
  // A connection packet from the loader (CONNECT_REPLY, DATA_ACK, FINISH_ACK,
  // CLOSE, CLOSE_ACK); true when it was this sender's.
  bool OnPacket(const std::uint8_t* packet, int length, Clock::time_point now);
  // FILE_CANCEL / INFO_CANCEL from the loader: stop sending and close.
  void Cancel(Clock::time_point now);
  // Resends what timed out; call when NextDeadline() has passed.
  void Tick(Clock::time_point now);
  // The line took the last byte of this connection's block dataSeq at now.
  // Its answer is awaited from then on; and if that is later than estimated,
  // the line is slower than assumed, and what was written after it leaves as
  // much later.
  void BlockLeft(std::int32_t connectionId, std::int32_t dataSeq, Clock::time_point now);

  // The next time Tick has something to do. After a failure that closed the
  // connection it still names the CLOSE's resend until the board answers it.
  [[nodiscard]] std::optional<Clock::time_point> NextDeadline() const;
  [[nodiscard]] State Status() const { return state_; }
  [[nodiscard]] bool Busy() const;  // connecting, sending or finishing
  // Blocks sent but not yet acknowledged.
  [[nodiscard]] int InFlight() const;

 private:
  // One packet that waits for its answer: a DATA block, CONNECT, FINISH or CLOSE.
  struct Pending {
    std::int32_t key = 0;          // data seq of a block, request seq otherwise
    int tries = 0;                 // sends so far
    Clock::time_point leaves;      // estimated time its last byte leaves the host
    Clock::time_point deadline;    // leaves + answer margin
    bool acked = false;
    std::uint64_t offset = 0;      // of a DATA block's first byte in the file
    std::uint64_t size = 0;        // a DATA block's data bytes
    std::uint64_t order = 0;       // when it was last sent, counted in sends
    std::chrono::milliseconds margin{0};  // the answer margin of its last send
  };

  void SendConnect(Clock::time_point now);
  void SendBlock(Pending& block, Clock::time_point now);
  void SendControl(std::uint8_t type, Pending& request, Clock::time_point now);
  void SendClose(Clock::time_point now);
  void SendAnswer(std::uint8_t type, std::int32_t value, Clock::time_point now);
  // Queues one packet on the line: the time its last byte leaves the host.
  Clock::time_point Queue(std::vector<std::uint8_t> packet, Clock::time_point now);
  // Queues a packet that waits for an answer and times that answer.
  void Transmit(std::vector<std::uint8_t> packet, Pending& pending, Clock::time_point now);
  void FillWindow(Clock::time_point now);
  [[nodiscard]] bool MayWriteBlock(Clock::time_point now) const;
  [[nodiscard]] std::optional<Clock::time_point> NextBlockTime() const;
  void OnConnectReply(const std::uint8_t* packet, Clock::time_point now);
  void OnDataAck(std::int32_t seq, Clock::time_point now);
  void OnClose(std::int32_t requestSeq, Clock::time_point now);
  // An acknowledged packet has left the host: estimates of what was queued
  // with it move as early as the line proved to be.
  void LineCaughtUp(const Pending& answered, Clock::time_point now);
  void AllAcked(Clock::time_point now);
  // The line keeps its order: blocks sent before the one sent at `order`,
  // which was acknowledged, and still unanswered were lost (or their answer was).
  void ResendPassed(std::uint64_t order, Clock::time_point now);
  // Closes the connection when there is one, then reports the failure.
  void Fail(const std::string& message, Clock::time_point now);
  void Finish(bool ok, const std::string& message);

  Settings settings_;
  Callbacks callbacks_;
  State state_ = State::kIdle;
  std::vector<std::uint8_t> bytes_;
  std::string refusal_;          // non-empty: this connection only refuses a request
  bool connected_ = false;       // the loader assigned connectionId_
  std::int32_t connectionId_ = 0;
  Pending connect_;
  Pending finish_;
  Pending close_;                // our CLOSE, resent until CLOSE_ACK
  bool closeOpen_ = false;       // close_ waits for its answer
  bool closeWhenAccepted_ = false;  // a CONNECT_REPLY still due gets a CLOSE
  std::deque<Pending> blocks_;   // blocks [base_, next_) in order of data seq
  std::uint64_t base_ = 0;       // lowest block not acknowledged
  std::uint64_t next_ = 0;       // next block never sent
  std::uint64_t nextOffset_ = 0; // first byte of the file not in a block yet
  std::uint64_t sends_ = 0;      // packets that wait for an answer, sent so far
  BlockSizePolicy sizes_;
  std::uint64_t ackedBytes_ = 0;
  Clock::time_point lineFreeAt_{};  // when everything written so far has left the host
  bool reported_ = false;
};

}  // namespace host
