// Streams on Windows. Why threads and one condition variable: a serial port
// and a socket can each be waited for (overlapped events), but the console
// cannot be waited for byte-wise (its handle also signals for key releases and
// focus changes that a read would then block on), and a pipe cannot be waited
// for at all. A reader thread per source blocks in its own read and hands the
// bytes to the stream; the session loop waits on one condition variable for
// all of them, with its deadline as the time-out. Writes go through a bounded
// buffer and a writer thread, so a full serial line never blocks the loop.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/os/streams.h"
#include "host/os/streams_windows.h"

namespace host::os {
namespace {

constexpr std::size_t kWriteRoom = 16 * 1024;  // bytes a line takes ahead of its device
constexpr std::size_t kReadChunk = 4096;
// Bytes already handed to a stream still go out when it is closed, within this time.
constexpr auto kCloseDrainLimit = std::chrono::seconds(2);
constexpr int kStopStreamId = 3;
constexpr int kFirstLineId = 4;

struct Stream {
  std::unique_ptr<Device> device;  // null: the stop stream
  std::deque<std::uint8_t> in;
  bool ended = false;       // the device's end or failure; `in` still holds what came before
  bool readFailed = false;
  std::vector<std::uint8_t> out;  // for the writer thread
  bool writing = false;           // the writer is in Device::Write
  bool writeFailed = false;
  bool closing = false;
  std::condition_variable outQueued;  // the writer's own wake-up
};

// Every stream, under one lock, and the one condition variable the session
// waits on. Never destroyed: a reader thread blocked in the console may
// outlive main.
struct Hub {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<int, std::shared_ptr<Stream>> streams;
  int nextId = kFirstLineId;
  bool keyboardStarted = false;
};

Hub& TheHub() {
  static Hub* hub = new Hub;
  return *hub;
}

void ReadLoop(std::shared_ptr<Stream> stream) {
  Hub& hub = TheHub();
  std::vector<std::uint8_t> chunk(kReadChunk);
  for (;;) {
    const long got = stream->device->Read(chunk.data(), chunk.size());
    const std::lock_guard<std::mutex> lock(hub.mutex);
    if (got > 0) {
      stream->in.insert(stream->in.end(), chunk.begin(), chunk.begin() + got);
    } else {
      stream->ended = true;
      stream->readFailed = got < 0 && !stream->closing;
    }
    hub.changed.notify_all();
    if (got <= 0) return;
  }
}

void WriteLoop(std::shared_ptr<Stream> stream) {
  Hub& hub = TheHub();
  std::unique_lock<std::mutex> lock(hub.mutex);
  for (;;) {
    stream->outQueued.wait(lock, [&] { return !stream->out.empty() || stream->closing; });
    if (stream->out.empty()) return;
    std::vector<std::uint8_t> bytes;
    bytes.swap(stream->out);
    stream->writing = true;
    lock.unlock();
    const bool ok = stream->device->Write(bytes.data(), bytes.size());
    lock.lock();
    stream->writing = false;
    hub.changed.notify_all();
    if (!ok) {
      stream->writeFailed = true;
      return;
    }
  }
}

// A handle read by ReadFile: the console (raw, with its keys as VT
// sequences) or whatever stdin was redirected from.
class InputHandle final : public Device {
 public:
  explicit InputHandle(HANDLE handle) : handle_(handle) {}
  long Read(void* into, std::size_t size) override {
    DWORD got = 0;
    if (ReadFile(handle_, into, static_cast<DWORD>(size), &got, nullptr)) return static_cast<long>(got);
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  bool Write(const void*, std::size_t) override { return false; }
  void Cancel() override {}

 private:
  HANDLE handle_;
};

// Under the hub's lock. The keyboard's reader starts when the session first
// looks at it: a scripted session never takes the technician's input.
std::shared_ptr<Stream> Find(Hub& hub, int id) {
  if (id == kStdin && !hub.keyboardStarted) {
    hub.keyboardStarted = true;
    auto stream = std::make_shared<Stream>();
    stream->device = std::make_unique<InputHandle>(GetStdHandle(STD_INPUT_HANDLE));
    hub.streams[kStdin] = stream;
    std::thread(ReadLoop, stream).detach();
  }
  if (id == kStopStreamId && hub.streams.count(id) == 0) hub.streams[id] = std::make_shared<Stream>();
  const auto found = hub.streams.find(id);
  return found == hub.streams.end() ? nullptr : found->second;
}

HANDLE OutputHandle(int id) {
  if (id == kStdout) return GetStdHandle(STD_OUTPUT_HANDLE);
  if (id == kStderr) return GetStdHandle(STD_ERROR_HANDLE);
  return nullptr;
}

}  // namespace

int AddStream(std::unique_ptr<Device> device) {
  Hub& hub = TheHub();
  auto stream = std::make_shared<Stream>();
  stream->device = std::move(device);
  int id = 0;
  {
    const std::lock_guard<std::mutex> lock(hub.mutex);
    id = hub.nextId++;
    hub.streams[id] = stream;
  }
  std::thread(ReadLoop, stream).detach();
  std::thread(WriteLoop, stream).detach();
  return id;
}

int StopStream() {
  Hub& hub = TheHub();
  const std::lock_guard<std::mutex> lock(hub.mutex);
  Find(hub, kStopStreamId);
  return kStopStreamId;
}

void PostStop(unsigned char number) {
  Hub& hub = TheHub();
  const std::lock_guard<std::mutex> lock(hub.mutex);
  Find(hub, kStopStreamId)->in.push_back(number);
  hub.changed.notify_all();
}

long ReadSome(int id, void* into, std::size_t size) {
  Hub& hub = TheHub();
  const std::lock_guard<std::mutex> lock(hub.mutex);
  const std::shared_ptr<Stream> stream = Find(hub, id);
  if (!stream) {
    SetLastError(ERROR_INVALID_HANDLE);
    return kFailed;
  }
  if (stream->in.empty()) {
    if (!stream->ended) return kWouldBlock;
    return stream->readFailed ? kFailed : 0;
  }
  const std::size_t count = std::min(size, stream->in.size());
  std::copy_n(stream->in.begin(), count, static_cast<std::uint8_t*>(into));
  stream->in.erase(stream->in.begin(), stream->in.begin() + static_cast<std::ptrdiff_t>(count));
  return static_cast<long>(count);
}

long WriteSome(int id, const void* data, std::size_t size) {
  if (const HANDLE handle = OutputHandle(id); handle != nullptr) {
    // The screen takes everything at once, as a terminal does.
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t left = size;
    while (left > 0) {
      DWORD done = 0;
      if (!WriteFile(handle, bytes, static_cast<DWORD>(left), &done, nullptr)) return kFailed;
      bytes += done;
      left -= done;
    }
    return static_cast<long>(size);
  }
  Hub& hub = TheHub();
  const std::lock_guard<std::mutex> lock(hub.mutex);
  const std::shared_ptr<Stream> stream = Find(hub, id);
  if (!stream || !stream->device || stream->writeFailed || stream->closing) {
    SetLastError(stream ? ERROR_WRITE_FAULT : ERROR_INVALID_HANDLE);
    return kFailed;
  }
  const std::size_t room = kWriteRoom - std::min(kWriteRoom, stream->out.size());
  const std::size_t taken = std::min(room, size);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  stream->out.insert(stream->out.end(), bytes, bytes + taken);
  if (taken > 0) stream->outQueued.notify_one();
  return static_cast<long>(taken);
}

bool Wait(Watch* watches, std::size_t count, int timeoutMs) {
  Hub& hub = TheHub();
  std::unique_lock<std::mutex> lock(hub.mutex);
  const auto ready = [&] {
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
      Watch& watch = watches[i];
      const bool screen = OutputHandle(watch.stream) != nullptr;
      const std::shared_ptr<Stream> stream = screen ? nullptr : Find(hub, watch.stream);
      watch.readable = watch.read && (!stream || !stream->in.empty() || stream->ended);
      watch.writable = watch.write && (screen || !stream || stream->writeFailed || stream->out.size() < kWriteRoom);
      any = any || watch.readable || watch.writable;
    }
    return any;
  };
  if (timeoutMs < 0) {
    hub.changed.wait(lock, ready);
  } else {
    hub.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  }
  return true;
}

void Close(int id) {
  Hub& hub = TheHub();
  std::shared_ptr<Stream> stream;
  {
    std::unique_lock<std::mutex> lock(hub.mutex);
    stream = Find(hub, id);
    if (!stream || !stream->device || id == kStdin) return;
    stream->closing = true;
    stream->outQueued.notify_one();
    // What the session handed over is on its way, as a closed socket's is on Linux.
    hub.changed.wait_for(lock, kCloseDrainLimit,
                         [&] { return (stream->out.empty() && !stream->writing) || stream->writeFailed; });
    hub.streams.erase(id);
  }
  // The threads end on their own; the last of them frees the device.
  stream->device->Cancel();
}

bool IsTerminal(int id) {
  const HANDLE handle = id == kStdin ? GetStdHandle(STD_INPUT_HANDLE) : OutputHandle(id);
  DWORD mode = 0;
  return handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

std::string ErrorText() {
  const DWORD code = GetLastError();
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == '.')) {
    result.pop_back();
  }
  return result;
}

}  // namespace host::os
