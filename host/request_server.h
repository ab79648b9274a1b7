// Answers the board's FILE_REQUEST and INFO_REQUEST from one served folder,
// one transfer at a time: reads what was asked for, hands it to a FileSender,
// or refuses it on the line so the loader's menu comes back. No terminal and
// no line of its own: packets, messages and progress go out through Hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/file_sender.h"
#include "host/host_session.h"
#include "host/transfer_progress.h"

namespace host {

class ServedFolder;

class RequestServer {
 public:
  using Clock = FileSender::Clock;

  // How one request ended.
  struct Ending {
    RequestKind kind = RequestKind::kFile;
    std::string shownName;  // the name as the technician is shown it
    bool ok = false;
    bool refused = false;  // the tool could not serve it
    std::string message;   // why it was refused or failed
    TransferFigures figures{};
  };

  struct Hooks {
    std::function<bool(const std::vector<std::uint8_t>& packet)> send;
    std::function<std::int32_t()> nextSequence;
    std::function<void(const std::string& line)> status;        // the tool's own message
    std::function<void(const TransferFigures& figures)> progress;  // bytes acknowledged so far
    std::function<void(const Ending& ending)> ended;
    // FileSender::Callbacks::waitingInHost, for the transfer's blocks.
    std::function<bool(std::int32_t connectionId, std::int32_t dataSeq)> waitingInHost;
  };

  // folder null: every request is refused.
  RequestServer(const ServedFolder* folder, FileSender::Settings settings, Hooks hooks);
  RequestServer(const RequestServer&) = delete;
  RequestServer& operator=(const RequestServer&) = delete;
  ~RequestServer();

  void OnRequest(RequestKind kind, std::string_view name, Clock::time_point now);
  // FILE_CANCEL / INFO_CANCEL.
  void OnCancel(RequestKind kind, Clock::time_point now);
  // A connection packet from the board; true when the transfer took it.
  bool OnPacket(const std::uint8_t* packet, int length, Clock::time_point now);
  // Resends what is due; call once NextDeadline() has passed.
  void Tick(Clock::time_point now);
  // FileSender::BlockLeft for the transfer's blocks.
  void BlockLeft(std::int32_t connectionId, std::int32_t dataSeq, Clock::time_point now);

  [[nodiscard]] std::optional<Clock::time_point> NextDeadline() const;
  [[nodiscard]] bool Busy() const;
  // The information text last handed to a sender (the loader shows it).
  [[nodiscard]] const std::string& LastInfoText() const { return lastInfoText_; }

 private:
  void OnFinished(bool ok, const std::string& message);
  [[nodiscard]] TransferFigures Figures(std::uint64_t done) const;

  const ServedFolder* folder_;
  FileSender::Settings settings_;
  Hooks hooks_;
  // Replaced by the next request, never from inside its own callbacks.
  std::unique_ptr<FileSender> sender_;
  Ending current_{};
  std::uint64_t total_ = 0;
  Clock::time_point started_{};
  Clock::time_point now_{};  // of the call in progress, for the callbacks
  std::string lastInfoText_;
};

}  // namespace host
