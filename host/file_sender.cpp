#include "host/file_sender.h"

namespace host {

FileSender::FileSender(Settings settings, Callbacks callbacks)
    : settings_(settings), callbacks_(std::move(callbacks)) {}

void FileSender::Start(std::vector<std::uint8_t> bytes, Clock::time_point) { bytes_ = std::move(bytes); }
void FileSender::Refuse(const std::string& reason, Clock::time_point) { refusal_ = reason; }
bool FileSender::OnPacket(const std::uint8_t*, int, Clock::time_point) { return false; }
void FileSender::Cancel(Clock::time_point) {}
void FileSender::Tick(Clock::time_point) {}
std::optional<FileSender::Clock::time_point> FileSender::NextDeadline() const { return std::nullopt; }
bool FileSender::Busy() const { return false; }
int FileSender::InFlight() const { return 0; }

}  // namespace host
