#include "host/line_output.h"

#include <algorithm>

#include "host/os/streams.h"

namespace host {

void LineOutput::Push(const std::uint8_t* bytes, std::size_t length, std::optional<BlockTag> tag) {
  if (length == 0) return;
  frames_.push_back({std::vector<std::uint8_t>(bytes, bytes + length), tag});
  bytes_ += length;
}

bool LineOutput::WriteSome(int fd) {
  while (!frames_.empty()) {
    Frame& front = frames_.front();
    const long done = os::WriteSome(fd, front.bytes.data() + written_, front.bytes.size() - written_);
    if (done < 0) return false;
    if (done == 0) return true;  // the line is full for now
    written_ += static_cast<std::size_t>(done);
    bytes_ -= static_cast<std::size_t>(done);
    if (written_ < front.bytes.size()) return true;  // the line is full for now
    frames_.pop_front();
    written_ = 0;
  }
  return true;
}

bool LineOutput::HoldsUnsent(const BlockTag& tag) const {
  for (std::size_t i = 0; i < frames_.size(); ++i) {
    if (i == 0 && written_ > 0) continue;
    if (frames_[i].tag == tag) return true;
  }
  return false;
}

void LineOutput::DropUnsentBlocks() {
  const auto begin = frames_.begin() + (written_ > 0 ? 1 : 0);
  const auto kept = std::stable_partition(begin, frames_.end(), [](const Frame& frame) { return !frame.tag; });
  for (auto at = kept; at != frames_.end(); ++at) bytes_ -= at->bytes.size();
  frames_.erase(kept, frames_.end());
}

}  // namespace host
