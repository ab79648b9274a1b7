// A hostile board against the host tool's request serving and sending: the
// fuzzer's bytes are what the board does, one step after another (greetings,
// file and information requests for any name, answers to the host's CONNECT,
// acknowledgements, cancels, closes, any packet, line garbage, time passing),
// wired as the session loop wires the session, the request server and the
// sender. The served folder holds a few files and links that lead outside.
// Whatever the board does, no byte of a file outside the folder leaves the
// host, and during an update nothing but the update's file and its text.
// Outside files are made of a byte that no inside file or made text holds,
// so one leaked byte in any block is seen, however the blocks are cut.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/file_sender.h"
#include "host/host_session.h"
#include "host/request_server.h"
#include "host/served_folder.h"
#include "image/crc16.h"
#include "link/frame_codec.h"
#include "link/packets.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = host::FileSender::Clock;

// What files are made of: outside the folder, and inside but not the update's.
constexpr std::uint8_t kOutsideByte = 0xA5;
constexpr std::uint8_t kNotTheUpdateByte = 0xB7;
constexpr std::size_t kImageSize = 40000;  // a few blocks
constexpr std::size_t kSmallFile = 3000;
const std::string kUpdateName = "FW.BIN";

void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Repeated(const std::string& text, std::size_t size) {
  std::string out;
  while (out.size() < size) out += text;
  out.resize(size);
  return out;
}

struct Folders {
  Folders() {
    char pattern[] = "/tmp/mr417-fuzz-serving-XXXXXX";
    root = mkdtemp(pattern);
    served = root / "served";
    const fs::path outside = root / "outside";
    fs::create_directories(served / "sub");
    fs::create_directories(outside);
    Write(served / kUpdateName, Repeated("firmware image FirmwareDate: 2024-05-06 ", kImageSize));
    Write(served / "FW.BIN.nfo", "release notes\r\n");
    Write(served / "OTHER.BIN", std::string(kSmallFile, static_cast<char>(kNotTheUpdateByte)));
    Write(served / "OTHER.BIN.nfo", std::string(kSmallFile, static_cast<char>(kNotTheUpdateByte)));
    Write(served / "LINK.BIN", Repeated("image whose text leads out ", kSmallFile));
    Write(served / "sub" / "deep.bin", std::string(kSmallFile, static_cast<char>(kOutsideByte)));
    Write(outside / "secret.bin", std::string(kSmallFile, static_cast<char>(kOutsideByte)));
    Write(root / "up.bin", std::string(kSmallFile, static_cast<char>(kOutsideByte)));
    fs::create_symlink(outside / "secret.bin", served / "out.bin");
    fs::create_symlink("../up.bin", served / "up.bin");
    fs::create_symlink(outside, served / "outdir");
    fs::create_symlink(outside / "secret.bin", served / "LINK.BIN.nfo");
    fs::create_symlink(outside / "secret.bin", served / "OUT.nfo");
  }
  ~Folders() { fs::remove_all(root); }
  fs::path root, served;
};

// Names a board might ask for; any other bytes are asked for too.
const char* const kNames[] = {
    "FW.BIN", "fw.bin\r", "OTHER.BIN", "other.bin", "out.bin", "OUT", "up.bin", "outdir",
    "outdir/secret.bin", "../outside/secret.bin", "LINK.BIN", "link.bin", "FW.BIN.nfo", "OTHER.BIN.nfo",
    "LINK.BIN.nfo", "sub", "sub/deep.bin", "secret.bin", ".", "..", ""};

// The fuzzer's bytes, taken one field at a time; zeros once they run out.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  [[nodiscard]] bool Empty() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::int32_t Word() {
    std::uint32_t value = 0;
    for (int i = 0; i < packet::layout::kWord; ++i) value |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return static_cast<std::int32_t>(value);
  }
  Bytes Some() {
    const std::size_t length = std::min<std::size_t>(Byte(), size_ - std::min(at_, size_));
    Bytes out(data_ + at_, data_ + at_ + length);
    at_ += length;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

Bytes Words(std::uint8_t type, std::initializer_list<std::int32_t> words) {
  Bytes packet{type};
  for (const std::int32_t word : words) {
    packet.resize(packet.size() + packet::layout::kWord);
    packet::PutLe32(&packet[packet.size() - packet::layout::kWord], word);
  }
  return packet;
}

Bytes WithCrc(Bytes packet) {
  const std::uint32_t crc = Crc16(packet.data(), static_cast<int>(packet.size()));
  packet.push_back(static_cast<std::uint8_t>(crc >> 8));
  packet.push_back(static_cast<std::uint8_t>(crc));
  return packet;
}

// What the host sent, as far as the board needs it to answer.
struct Seen {
  std::int32_t connectSeq = 0;
  std::int32_t dataSeq = 0;
  std::int32_t finishSeq = 0;
  std::int32_t closeSeq = 0;
  std::int32_t connectionId = 0;
};

class Board {
 public:
  Board(const host::ServedFolder& folder, bool updating)
      : updating_(updating),
        session_([this](const std::uint8_t* bytes, std::size_t length) { return FromHost(bytes, length); },
                 Listener()),
        server_(&folder, Settings(), Hooks()) {}

  void Play(Input& in) {
    while (!in.Empty()) Step(in);
    // The host's own time-outs run out: resends, give-ups, closes.
    for (int i = 0; i < kLastTicks; ++i) {
      const std::optional<Clock::time_point> due = server_.NextDeadline();
      if (!due) break;
      now_ = std::max(now_, *due);
      server_.Tick(now_);
    }
  }

 private:
  static constexpr int kLastTicks = 64;
  static constexpr int kStepKinds = 13;
  static constexpr std::int32_t kBoardConnection = 7;
  // One answer in this many names a value other than the one the host sent.
  static constexpr int kOtherValueOdds = 4;

  static host::FileSender::Settings Settings() {
    host::FileSender::Settings settings;
    settings.adaptToLosses = true;  // as the tool runs it
    return settings;
  }

  host::HostSession::Listener Listener() {
    host::HostSession::Listener listener;
    listener.requested = [this](host::RequestKind kind, std::string_view name) { server_.OnRequest(kind, name, now_); };
    listener.cancelled = [this](host::RequestKind kind) { server_.OnCancel(kind, now_); };
    listener.connectionPacket = [this](const std::uint8_t* packet, int length) {
      return server_.OnPacket(packet, length, now_);
    };
    return listener;
  }

  host::RequestServer::Hooks Hooks() {
    host::RequestServer::Hooks hooks;
    hooks.send = [this](const Bytes& packet) { return session_.SendPacket(packet); };
    hooks.nextSequence = [this] { return session_.NextSequence(); };
    hooks.status = [](const std::string&) {};
    hooks.progress = [](const host::TransferFigures&) {};
    hooks.ended = [](const host::RequestServer::Ending&) {};
    return hooks;
  }

  void Send(const Bytes& packet) {
    Bytes frame(static_cast<std::size_t>(MaxEncodedFrameLength(static_cast<int>(packet.size()))));
    const int length =
        EncodeFrame(packet.data(), static_cast<int>(packet.size()), frame.data(), static_cast<int>(frame.size()));
    session_.FeedLine(frame.data(), static_cast<std::size_t>(length));
  }

  void Request(std::uint8_t type, Input& in) {
    const std::uint8_t pick = in.Byte();
    std::string name;
    if (pick < std::size(kNames)) {
      name = kNames[pick];
    } else {
      const Bytes raw = in.Some();
      name.assign(raw.begin(), raw.end());
    }
    Bytes packet = Words(type, {in.Word(), packet::request::kOneValue, static_cast<std::int32_t>(name.size())});
    packet.insert(packet.end(), name.begin(), name.end());
    packet.push_back(0);
    Send(packet);
  }

  // A value the host sent, or now and then one near it.
  static std::int32_t Near(std::int32_t seen, Input& in) {
    const bool other = in.Byte() % kOtherValueOdds == 0;
    return seen - (other ? static_cast<std::int8_t>(in.Byte()) : 0);
  }

  void Step(Input& in) {
    switch (in.Byte() % kStepKinds) {
      case 0:
        Send(Words(packet::HELLO, {in.Word(), packet::hello::kVersionValue, in.Word()}));
        break;
      case 1:
        Request(packet::FILE_REQUEST, in);
        break;
      case 2:
        Request(packet::INFO_REQUEST, in);
        break;
      case 3: {
        const std::uint8_t how = in.Byte();
        seen_.connectionId = (how & 1) != 0 ? kBoardConnection : in.Word();
        Send(WithCrc(Words(packet::CONNECT_REPLY,
                           {host::FileSender::kFileService, 0, seen_.connectionId, Near(seen_.connectSeq, in),
                            (how & 2) != 0 ? packet::connect_reply::kRefused : packet::connect_reply::kAccepted})));
        break;
      }
      case 4:
        Send(WithCrc(Words(packet::DATA_ACK, {seen_.connectionId, Near(seen_.dataSeq, in)})));
        break;
      case 5:
        Send(WithCrc(Words(packet::FINISH_ACK, {seen_.connectionId, Near(seen_.finishSeq, in)})));
        break;
      case 6:
        Send(WithCrc(Words(packet::CLOSE, {seen_.connectionId, in.Word()})));
        break;
      case 7:
        Send(WithCrc(Words(packet::CLOSE_ACK, {seen_.connectionId, Near(seen_.closeSeq, in)})));
        break;
      case 8:
        Send(Words((in.Byte() & 1) != 0 ? packet::FILE_CANCEL : packet::INFO_CANCEL, {in.Word()}));
        break;
      case 9: {
        const Bytes garbage = in.Some();
        session_.FeedLine(garbage.data(), garbage.size());
        break;
      }
      case 10: {
        Bytes packet = in.Some();
        if (packet.empty()) break;
        Send((in.Byte() & 1) != 0 ? WithCrc(std::move(packet)) : packet);
        break;
      }
      case 11:
        now_ += std::chrono::milliseconds(static_cast<std::uint16_t>(in.Word()));
        server_.Tick(now_);
        break;
      case 12:
        Send(Words(packet::GOODBYE, {0, in.Word()}));
        break;
    }
  }

  // Every frame the host writes: decoded, checked, remembered.
  bool FromHost(const std::uint8_t* bytes, std::size_t length) {
    FrameDecoder decoder(decoded_.data(), static_cast<int>(decoded_.size()));
    for (std::size_t i = 0; i < length; ++i) {
      if (decoder.Feed(bytes[i]) != FrameDecoder::Event::kFrame) continue;
      OnHostPacket(decoded_.data(), decoder.PayloadLength());
    }
    return true;
  }

  void OnHostPacket(const std::uint8_t* packet, int length) {
    if (length <= 0) return;
    const auto word = [&](int offset) {
      return offset + packet::layout::kWord <= length ? packet::GetLe32(packet + offset) : 0;
    };
    switch (packet[0]) {
      case packet::CONNECT:
        seen_.connectSeq = word(packet::connect::kRequestSeq);
        break;
      case packet::DATA: {
        seen_.dataSeq = word(packet::data::kDataSeq);
        const std::uint8_t* data = packet + packet::data::kData;
        const std::uint8_t* end = packet + std::max(length - packet::kCrcTrailerLength, packet::data::kData);
        if (std::find(data, end, kOutsideByte) != end) std::abort();  // a file outside the folder went out
        if (updating_ && std::find(data, end, kNotTheUpdateByte) != end) std::abort();  // not the update's file
        break;
      }
      case packet::FINISH:
        seen_.finishSeq = word(packet::control::kValue);
        break;
      case packet::CLOSE:
        seen_.closeSeq = word(packet::control::kValue);
        break;
      default:
        break;
    }
  }

  bool updating_;
  Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
  Seen seen_;
  Bytes decoded_ = Bytes(kFrameEncodeBufferSize);
  host::HostSession session_;
  host::RequestServer server_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Folders folders;
  static const host::ServedFolder whole(folders.served);
  static const host::ServedFolder update = [] {
    host::ServedFolder only(folders.served);
    only.ServeOnly(kUpdateName);
    return only;
  }();
  static const bool crcTable = (Crc16BuildTable(), true);
  (void)crcTable;
  if (size < 1) return 0;
  const bool updating = (data[0] & 1) != 0;
  Input in(data + 1, size - 1);
  Board board(updating ? update : whole, updating);
  board.Play(in);
  return 0;
}
