// What the line has shown of the transfer of the one file the board asked
// for, as the session sees packets pass in both directions: whether every
// byte of it has left the host, and whether the board ended its side. The
// sender knows what was acknowledged; this knows what the board can have
// had, which is what a verdict about the board's drive rests on. An
// information request that follows the file's does not disturb it.
#pragma once

#include <cstdint>
#include <vector>

#include "host/host_session.h"

namespace host {

class TransferWatch {
 public:
  // A request from the board: a file request starts a new watch.
  void Requested(RequestKind kind);
  // A packet the tool sends for the current request, unframed.
  void Sent(const std::vector<std::uint8_t>& packet);
  // A connection packet from the board with a right trailer.
  void Received(const std::uint8_t* packet, int length);
  // FILE_CANCEL from the board.
  void Cancelled(RequestKind kind);

  [[nodiscard]] bool FileRequested() const { return fileRequested_; }
  // Every byte of the requested file went out at least once: from then on
  // the board may hold the whole file, whatever became of the answers.
  [[nodiscard]] bool AllSent() const;
  // The board closed the file's connection or cancelled the request: it
  // ended its side, and its own words say what it kept.
  [[nodiscard]] bool BoardEnded() const { return boardEnded_; }

 private:
  bool fileRequested_ = false;
  bool watching_ = false;            // the current request is the file's
  std::int64_t announced_ = -1;      // the length the CONNECT announced
  std::int64_t sentBytes_ = 0;       // of distinct blocks, each counted once
  std::int32_t nextNewBlock_ = 0;    // blocks go out first in order of their seq
  bool boardEnded_ = false;
};

}  // namespace host
