// What waits to go out on the line. The session never blocks on a write: a
// file transfer may put half a megabyte in flight, and the technician's
// Ctrl-A q or a stop signal must still be honoured at once. The owner writes
// from here when the wait (os/streams.h) says the line takes more.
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

  void Push(const std::uint8_t* bytes, std::size_t length, std::optional<BlockTag> tag = std::nullopt);
  // Writes what the non-blocking fd takes now; false when the line failed.
  bool WriteSome(int fd);

  // Whether that block still waits here, no byte of it written.
  [[nodiscard]] bool HoldsUnsent(const BlockTag& tag) const;
  // Forgets every transfer block that has not started to go out (a frame
  // already begun must finish, or the board would see a torn frame).
  void DropUnsentBlocks();

  [[nodiscard]] bool Empty() const { return frames_.empty(); }
  [[nodiscard]] std::size_t Bytes() const { return bytes_; }

 private:
  struct Frame {
    std::vector<std::uint8_t> bytes;
    std::optional<BlockTag> tag;
  };

  std::deque<Frame> frames_;
  std::size_t written_ = 0;  // of the front frame
  std::size_t bytes_ = 0;    // not yet written, over all frames
};

}  // namespace host
