// What waits to go out on the line. The session never blocks on a write: a
// file transfer may put half a megabyte in flight, and the technician's
// Ctrl-A q or a stop signal must still be honoured at once. The owner writes
// from here when the wait (os/streams.h) says the line takes more.
//
// A board that never reads must not make the tool grow without end, so what
// waits here is bounded:
//   - one greeting answer at most: a new one replaces an answer not yet
//     begun, since the board only waits for the answer to its last greeting;
//   - kLimitBytes in all: a frame that would go past it is dropped, as a
//     line would lose it (a transfer block is sent again when its answer
//     does not come; keys are lost, and the owner says so).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace host {

class LineOutput {
 public:
  // Marks a queued frame as one block of a transfer, so that a resend of a
  // block whose first copy has not even left yet can be told apart.
  struct BlockTag {
    std::int32_t connection;
    std::int32_t dataSeq;
    bool operator==(const BlockTag&) const = default;
  };

  // A transfer keeps at most its backlog of a few seconds of line here and
  // keys come from a hand or a script: a megabyte is over a minute and a
  // half at 115,200 baud, more than a board that reads at all leaves unread.
  static constexpr std::size_t kLimitBytes = std::size_t{1} << 20;

  // False when the frame was dropped because the limit was reached.
  bool Push(const std::uint8_t* bytes, std::size_t length, std::optional<BlockTag> tag = std::nullopt);
  // A greeting answer: takes the place of one that has not started to go out.
  bool PushGreetingAnswer(const std::uint8_t* bytes, std::size_t length);
  // Writes what the non-blocking fd takes now; false when the line failed.
  bool WriteSome(int fd);

  // The blocks whose last byte was written since the last call, in order.
  [[nodiscard]] std::vector<BlockTag> TakeWrittenBlocks();

  // Whether that block still waits here, no byte of it written.
  [[nodiscard]] bool HoldsUnsent(const BlockTag& tag) const;
  // Forgets every transfer block that has not started to go out (a frame
  // already begun must finish, or the board would see a torn frame).
  void DropUnsentBlocks();
  // Forgets everything, a frame begun too: the line it was going out on is gone.
  void Clear();

  [[nodiscard]] bool Empty() const { return frames_.empty(); }
  [[nodiscard]] std::size_t Bytes() const { return bytes_; }

 private:
  struct Frame {
    std::vector<std::uint8_t> bytes;
    std::optional<BlockTag> tag;
    bool greetingAnswer = false;
  };

  bool Append(Frame frame);
  // Removes the unsent frames that match, keeping the order of the rest.
  template <typename Match>
  void DropUnsent(Match match);

  std::deque<Frame> frames_;
  std::vector<BlockTag> writtenBlocks_;  // whole, not yet taken
  std::size_t written_ = 0;  // of the front frame
  std::size_t bytes_ = 0;    // not yet written, over all frames
};

}  // namespace host
