/*
 * Queues whole frames and writes them front first, as far as the descriptor takes them. written_
 * counts the front frame's bytes already gone and bytes_ the bytes still to go over all frames, so
 * whatever changes the queue must keep both in step.
 */
#include "host/line_output.h"

#include <algorithm>

#include "host/os/streams.h"

namespace host {

template <typename Match>
void LineOutput::DropUnsent(Match match) {
  // A front frame already begun stays outside the range, so it is kept even when it matches.
  const auto begin = frames_.begin() + (written_ > 0 ? 1 : 0);
  const auto kept = std::stable_partition(begin, frames_.end(), [&](const Frame& frame) { return !match(frame); });
  // stable_partition leaves the dropped frames whole behind the kept ones, so their sizes can
  // still be read here.
  for (auto at = kept; at != frames_.end(); ++at) bytes_ -= at->bytes.size();
  frames_.erase(kept, frames_.end());
}

bool LineOutput::Push(const std::uint8_t* bytes, std::size_t length, std::optional<BlockTag> tag) {
  return Append({std::vector<std::uint8_t>(bytes, bytes + length), tag});
}

bool LineOutput::PushGreetingAnswer(const std::uint8_t* bytes, std::size_t length) {
  DropUnsent([](const Frame& frame) { return frame.greetingAnswer; });
  return Append({std::vector<std::uint8_t>(bytes, bytes + length), std::nullopt, true});
}

bool LineOutput::Append(Frame frame) {
  if (frame.bytes.empty()) return true;
  // Written as a subtraction so that no sum can overflow, with min keeping it from going below
  // zero. With 1,048,000 bytes waiting, a frame of 576 still fits and one of 577 is dropped.
  if (frame.bytes.size() > kLimitBytes - std::min(bytes_, kLimitBytes)) return false;
  bytes_ += frame.bytes.size();
  frames_.push_back(std::move(frame));
  return true;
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
    if (front.tag) writtenBlocks_.push_back(*front.tag);
    frames_.pop_front();
    written_ = 0;
  }
  return true;
}

std::vector<LineOutput::BlockTag> LineOutput::TakeWrittenBlocks() {
  std::vector<BlockTag> taken;
  taken.swap(writtenBlocks_);
  return taken;
}

bool LineOutput::HoldsUnsent(const BlockTag& tag) const {
  for (std::size_t i = 0; i < frames_.size(); ++i) {
    if (i == 0 && written_ > 0) continue;
    if (frames_[i].tag == tag) return true;
  }
  return false;
}

void LineOutput::Clear() {
  frames_.clear();
  writtenBlocks_.clear();  // went out on a line that is gone: nobody waits for word of them
  bytes_ = 0;
  written_ = 0;
}

void LineOutput::DropUnsentBlocks() {
  DropUnsent([](const Frame& frame) { return frame.tag.has_value(); });
}

}  // namespace host
