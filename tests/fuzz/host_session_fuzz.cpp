// Any bytes from the line into the host tool's session: it never reads or
// keeps more than a frame holds, and what it makes of the bytes does not
// depend on how the reads cut them (all at once, or in pieces whose sizes
// the first byte picks).
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <string>

#include "host/host_session.h"
#include "link/frame_codec.h"

namespace {

// Everything the session told its owner and wrote to the line, in order.
std::string Run(const std::uint8_t* data, std::size_t size, std::size_t piece) {
  std::string log;
  host::HostSession::Listener listener;
  listener.console = [&log](std::string_view text) { log += "C" + std::string(text) + "|"; };
  listener.greeted = [&log](std::int32_t id) { log += "H" + std::to_string(id) + "|"; };
  listener.goodbye = [&log] { log += "G|"; };
  listener.requested = [&log](host::RequestKind kind, std::string_view name) {
    log += (kind == host::RequestKind::kFile ? "F" : "I") + std::string(name) + "|";
  };
  listener.cancelled = [&log](host::RequestKind kind) { log += kind == host::RequestKind::kFile ? "f|" : "i|"; };
  listener.connectionPacket = [&log](const std::uint8_t* packet, int length) {
    if (length <= 0 || length > kFrameEncodeBufferSize) std::abort();
    log += "P" + std::string(reinterpret_cast<const char*>(packet), static_cast<std::size_t>(length)) + "|";
    return false;
  };
  listener.trace = [&log](std::string_view line) { log += "T" + std::string(line) + "|"; };
  host::HostSession session(
      [&log](const std::uint8_t* bytes, std::size_t length) {
        log += "W" + std::string(reinterpret_cast<const char*>(bytes), length) + "|";
        return true;
      },
      listener);
  for (std::size_t at = 0; at < size; at += piece) session.FeedLine(data + at, std::min(piece, size - at));
  return log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 7;
  ++data;
  --size;
  if (Run(data, size, size == 0 ? 1 : size) != Run(data, size, piece)) std::abort();
  return 0;
}
