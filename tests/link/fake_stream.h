// A CPortStream that stands in for the serial port: reads come from scripted
// chunks (one chunk per Read, as one read of the port would return), writes
// are recorded, and a write can be made to take only a few bytes at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "link/port_stream.h"

namespace link_test {

using Bytes = std::vector<std::uint8_t>;

class FakeStream final : public CPortStream {
 public:
  void AddChunk(Bytes chunk) {
    std::lock_guard guard(lock_);
    chunks_.push_back(std::move(chunk));
  }
  void SetAlive(bool alive) {
    std::lock_guard guard(lock_);
    alive_ = alive;
  }
  // Each Write takes at most perWrite bytes (0: as many as offered).
  void SetWriteLimit(int perWrite) { writeLimit_ = perWrite; }
  // All Writes together take at most total bytes, as a transmit queue that
  // never drains (-1: no end).
  void SetWriteBudget(int total) { writeBudget_ = total; }

  Bytes Written() {
    std::lock_guard guard(lock_);
    return written_;
  }
  // Reads that returned bytes.
  int FilledReads() {
    std::lock_guard guard(lock_);
    return filledReads_;
  }

  int Write(const std::uint8_t* data, int length) override {
    std::lock_guard guard(lock_);
    int taken = writeLimit_ > 0 ? std::min(length, writeLimit_) : length;
    if (writeBudget_ >= 0) {
      taken = std::min(taken, writeBudget_);
      writeBudget_ -= taken;
    }
    written_.insert(written_.end(), data, data + taken);
    return taken;
  }
  int Read(std::uint8_t* buffer, int length) override {
    std::lock_guard guard(lock_);
    if (chunks_.empty()) return 0;
    Bytes& chunk = chunks_.front();
    const int taken = std::min(length, static_cast<int>(chunk.size()));
    std::copy_n(chunk.begin(), taken, buffer);
    chunk.erase(chunk.begin(), chunk.begin() + taken);
    if (chunk.empty()) chunks_.pop_front();
    ++filledReads_;
    return taken;
  }
  int IsAlive() override {
    std::lock_guard guard(lock_);
    return alive_ ? 1 : 0;
  }

 private:
  std::mutex lock_;
  std::deque<Bytes> chunks_;
  Bytes written_;
  bool alive_ = true;
  int writeLimit_ = 0;
  int writeBudget_ = -1;
  int filledReads_ = 0;
};

}  // namespace link_test
