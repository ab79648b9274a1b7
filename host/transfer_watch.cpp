/*
 * Counts the bytes of the requested file as its blocks go out and notes when the board ends its
 * side. Requested starts the count afresh for a file and suspends it for another kind of request;
 * while suspended, Sent, Received and Cancelled change nothing, so the file's figures can still be
 * read.
 */
#include "host/transfer_watch.h"

#include "link/packets.h"

namespace host {

void TransferWatch::Requested(RequestKind kind) {
  watching_ = kind == RequestKind::kFile;
  if (!watching_) return;
  *this = TransferWatch{};
  fileRequested_ = true;
  watching_ = true;
}

void TransferWatch::Sent(const std::vector<std::uint8_t>& packet) {
  if (!watching_ || packet.empty()) return;
  const auto length = static_cast<int>(packet.size());
  if (packet[0] == packet::CONNECT && length >= packet::connect::kLength) {
    // A connection refused on the line announces nothing and sends no block.
    announced_ = packet::GetLe32(packet.data() + packet::connect::kValue);
    return;
  }
  if (packet[0] != packet::DATA || length < packet::data::kHeaderLength) return;
  // A resend carries a seq already counted.
  if (packet::GetLe32(packet.data() + packet::data::kDataSeq) != nextNewBlock_) return;
  ++nextNewBlock_;
  sentBytes_ += packet::GetLe32(packet.data() + packet::data::kCount);
}

void TransferWatch::Received(const std::uint8_t* packet, int length) {
  if (!watching_ || length <= 0) return;
  if (packet[0] == packet::CLOSE) boardEnded_ = true;
}

void TransferWatch::Cancelled(RequestKind kind) {
  if (watching_ && kind == RequestKind::kFile) boardEnded_ = true;
}

// Before any block is sent, 0 >= -1 would already hold, so the count must also be above zero.
bool TransferWatch::AllSent() const { return fileRequested_ && sentBytes_ > 0 && sentBytes_ >= announced_; }

}  // namespace host
