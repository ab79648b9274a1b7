#include "link/file_receiver.h"

#include <atomic>
#include <cstring>
#include <new>

#include "platform/console.h"
#include "platform/kernel.h"

namespace {

constexpr int kAutoDelete = 1;
// The announced length the receiver offers to Accept: a receiver has none of its own.
constexpr std::int32_t kOwnValue = 0;

// What the receiver says when the connection was closed, by closeReason.
struct ReasonMessage {
  LONG reason;
  const char* text;
};

std::atomic<int> aliveReceivers{0};

constexpr ReasonMessage kReasonMessages[] = {
    {CConnection::kReasonLinkLost, "error--Network failed\n"},
    {CConnection::kReasonPeerClosed, "error--remote reject\n"},
    {CConnection::kReasonLocalClosed, "error--local canceled\n"},
};

}  // namespace

int CFileReceiver::Start(int service, std::uint8_t* buffer, CEndpoint* endpoint, HANDLE doneEvent,
                         std::int32_t* lengthCell) {
  auto* receiver = new (std::nothrow) CFileReceiver(service, buffer, endpoint, doneEvent, lengthCell);
  if (receiver == nullptr) return 0;
  if (receiver->Thread() == 0) {
    delete receiver;  // no thread ever ran: nothing else holds it
    return 0;
  }
  receiver->ReleaseCreator();  // the last touch: from here on it may free itself
  return 1;
}

CFileReceiver::CFileReceiver(int service, std::uint8_t* buffer, CEndpoint* endpoint, HANDLE doneEvent,
                             std::int32_t* lengthCell)
    : CTASK(kStackSize, kAutoDelete),
      connection(endpoint),
      service(service),
      doneEvent(doneEvent),
      lengthCell(lengthCell),
      buffer(buffer) {
  if (Thread() == 0) return;  // nothing would ever listen
  ResumeThread(Thread());
  WaitForSingleObject(connection.ListeningEvent(), INFINITE);
}

CFileReceiver::~CFileReceiver() = default;

CFileReceiver::AliveToken::AliveToken() { ++aliveReceivers; }
CFileReceiver::AliveToken::~AliveToken() { --aliveReceivers; }

int CFileReceiver::Alive() { return aliveReceivers.load(); }

void CFileReceiver::ReleaseCreator() { InterlockedExchange(&creatorReleased, 1); }

void CFileReceiver::WaitForCreator() {
  // Only a receiver whose listening failed at once gets here before its
  // creator is done; for it the wait is a few yields.
  while (std::atomic_ref<LONG>(creatorReleased).load() == 0) Sleep(0);
}

int CFileReceiver::Run() {
  const std::int32_t capacity = *lengthCell;
  std::int32_t value = kOwnValue;
  if (connection.Accept(service, &value, kListenPeerSends, static_cast<int>(INFINITE)) == 0) {
    rtl::printf("Listen file time-out or fails\n");
    Report(0);
    WaitForCreator();
    return 0;
  }
  rtl::printf("recv file length=%d\n", value);
  if (value > capacity) {
    rtl::printf("file size too large\n");
    connection.Close(1);
    Report(0);
    WaitForCreator();
    return 0;
  }
  *lengthCell = 0;
  rtl::printf("connect=%d\n", connection.IsOpen());

  std::uint8_t block[kBlockBufferSize];
  const std::int32_t total = ReceiveBlocks(block, capacity);
  *lengthCell = total;
  PrintOutcome();
  // Blocks beyond the capacity make the file longer than announced, even
  // when the host finished before the receiver cut it off.
  if (overflowed || total != value) {
    rtl::printf("nRcvCnt!=nFileSize\n");
    *lengthCell = 0;
  }
  SetEvent(doneEvent);
  WaitForCreator();
  return 0;
}

std::int32_t CFileReceiver::ReceiveBlocks(std::uint8_t* block, std::int32_t capacity) {
  std::int32_t total = 0;
  while (StopRequested() == 0 && connection.IsOpen() == 1) {
    const int count = connection.Read(block, kBlockBufferSize, kReadLimitMs);
    if (count == 0) break;
    // The announced length was checked against the capacity, the blocks are
    // not: a host that sends more than it announced is cut off here rather
    // than let past the end of the buffer.
    if (static_cast<std::int64_t>(total) + count > capacity) {
      overflowed = true;
      connection.Close(1);
      break;
    }
    std::memcpy(buffer + total, block, static_cast<std::size_t>(count));
    total += count;
    rtl::printf("Recv %d bytes\n", total);
  }
  return total;
}

void CFileReceiver::PrintOutcome() {
  if (connection.IsOpen() == 1 && StopRequested() == 0) {
    // No block within the read limit: the host went quiet without FINISH.
    rtl::printf("transfer completed\n");
    connection.Close(0);
  } else if (connection.Closing() != 0) {
    for (const ReasonMessage& row : kReasonMessages) {
      if (row.reason == connection.CloseReason()) rtl::printf("%s", row.text);
    }
    *lengthCell = 0;
    connection.Close(1);
  } else {
    // The host sent FINISH: nothing more is sent, the connection is no longer open.
    rtl::printf("transfer completed\n");
    connection.Close(1);
  }
}

void CFileReceiver::Report(std::int32_t length) {
  *lengthCell = length;
  SetEvent(doneEvent);
}
