/*
 * Turns a request from the board into bytes read whole from the served folder and hands them to a
 * new FileSender, or has that sender refuse. Packets, ticks and cancels then go to the same
 * sender, and its callbacks come back as hook calls with figures and, at the end, the Ending.
 * OnRequest, OnCancel, OnPacket and Tick store now_ before they call the sender, because its
 * callbacks carry no time and Figures needs one.
 */
#include "host/request_server.h"

#include <chrono>

#include "host/packet_trace.h"
#include "host/served_folder.h"

namespace host {
namespace {

std::string Shown(RequestKind kind, std::string_view name) {
  const std::string escaped =
      EscapeText(reinterpret_cast<const std::uint8_t*>(name.data()), static_cast<int>(name.size()));
  return kind == RequestKind::kFile ? escaped : "information for " + escaped;
}

}  // namespace

RequestServer::RequestServer(const ServedFolder* folder, FileSender::Settings settings, Hooks hooks)
    : folder_(folder), settings_(settings), hooks_(std::move(hooks)) {}

RequestServer::~RequestServer() = default;

void RequestServer::OnRequest(RequestKind kind, std::string_view name, Clock::time_point now) {
  now_ = now;
  if (sender_ && sender_->Busy()) {
    // The loader asks for one thing at a time: a new request means it gave
    // the old one up.
    hooks_.status("the board asks anew; sending " + current_.shownName + " is abandoned");
  }
  current_ = Ending{};
  current_.kind = kind;
  current_.shownName = Shown(kind, name);
  started_ = now;
  FileSender::Callbacks callbacks;
  callbacks.send = hooks_.send;
  callbacks.nextSequence = hooks_.nextSequence;
  callbacks.waitingInHost = hooks_.waitingInHost;
  callbacks.progress = [this](std::uint64_t acked, std::uint64_t) { hooks_.progress(Figures(acked)); };
  callbacks.finished = [this](bool ok, const std::string& message) { OnFinished(ok, message); };
  sender_ = std::make_unique<FileSender>(settings_, std::move(callbacks));

  // This reason stands only when folder_ is null; otherwise ReadFile or InfoText puts its own in
  // why when it returns nothing.
  std::string why = "no folder is served";
  std::optional<std::vector<std::uint8_t>> bytes;
  if (folder_ != nullptr && kind == RequestKind::kFile) {
    bytes = folder_->ReadFile(name, &why);
  } else if (folder_ != nullptr) {
    if (std::optional<std::string> text = folder_->InfoText(name, &why)) {
      lastInfoText_ = *text;
      bytes.emplace(text->begin(), text->end());
    }
  }
  const std::string asked = std::string(kind == RequestKind::kFile ? "board asks for file \""
                                                                    : "board asks for the information for \"") +
                            EscapeText(reinterpret_cast<const std::uint8_t*>(name.data()),
                                       static_cast<int>(name.size())) +
                            "\"";
  // Tests for presence, not size: an empty file goes on to Start with 0 bytes.
  if (!bytes) {
    // Set before Refuse, so that OnFinished keeps this message even if the sender reports the end
    // from within that call.
    current_.refused = true;
    current_.message = why;
    hooks_.status(asked + ": refused, " + why);
    sender_->Refuse(why, now);
    return;
  }
  // Taken before the move below gives the bytes away.
  total_ = bytes->size();
  hooks_.status(asked + ": sending " + std::to_string(total_) + " bytes");
  sender_->Start(std::move(*bytes), now);
}

void RequestServer::OnCancel(RequestKind kind, Clock::time_point now) {
  now_ = now;
  // A cancel that comes after the end, or for the other kind of request, must not stop what is
  // being sent now.
  if (!sender_ || !sender_->Busy() || kind != current_.kind) return;
  hooks_.status("the board cancelled " + current_.shownName);
  sender_->Cancel(now);
}

bool RequestServer::OnPacket(const std::uint8_t* packet, int length, Clock::time_point now) {
  now_ = now;
  return sender_ && sender_->OnPacket(packet, length, now);
}

void RequestServer::Tick(Clock::time_point now) {
  now_ = now;
  if (sender_) sender_->Tick(now);
}

void RequestServer::BlockLeft(std::int32_t connectionId, std::int32_t dataSeq, Clock::time_point now) {
  if (sender_) sender_->BlockLeft(connectionId, dataSeq, now);
}

std::optional<RequestServer::Clock::time_point> RequestServer::NextDeadline() const {
  return sender_ ? sender_->NextDeadline() : std::nullopt;
}

bool RequestServer::Busy() const { return sender_ && sender_->Busy(); }

// Runs inside a call on sender_, so the ended hook must not start a new request: that would
// destroy the sender still at work. A failed transfer reports 0 bytes done, even if some were
// acknowledged.
void RequestServer::OnFinished(bool ok, const std::string& message) {
  current_.ok = ok;
  if (!current_.refused) current_.message = message;
  current_.figures = Figures(ok ? total_ : 0);
  hooks_.ended(current_);
}

TransferFigures RequestServer::Figures(std::uint64_t done) const {
  return {done, total_, std::chrono::duration<double>(now_ - started_).count()};
}

}  // namespace host
