#include "link/connection.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "link/packets.h"
#include "platform/kernel.h"

namespace {

LONG Load(const LONG& field) { return std::atomic_ref<LONG>(const_cast<LONG&>(field)).load(); }

// The record kind of a stored DATA block: its packet type.
constexpr int kDataRecordKind = packet::DATA;
// Records are stored with a time-out of 0: the deadline is the time of storing or sending.
constexpr std::uint32_t kStoredNow = 0;

// Sleeps in steps of stepMs while going() holds, for at most limitMs of board
// time. The bound is the time that passed, not the steps taken: a step lasts
// longer than asked whenever the thread gets the processor back late.
template <class Condition>
void WaitWhile(Condition going, DWORD stepMs, DWORD limitMs) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < limitMs && going()) Sleep(stepMs);
}

// Holds a queue's lock for one scope.
class QueueHold {
 public:
  explicit QueueHold(CRequestQueue& queue) : queue(queue) { queue.Lock(); }
  ~QueueHold() { queue.Unlock(); }
  QueueHold(const QueueHold&) = delete;
  QueueHold& operator=(const QueueHold&) = delete;

 private:
  CRequestQueue& queue;
};

// Holds connLock for one scope.
class ConnHold {
 public:
  explicit ConnHold(CMutex& lock) : lock(lock) { lock.Lock(); }
  ~ConnHold() { lock.Unlock(); }
  ConnHold(const ConnHold&) = delete;
  ConnHold& operator=(const ConnHold&) = delete;

 private:
  CMutex& lock;
};

// The state a packet type needs before the connection takes it: a mode bit,
// or 0 for always.
struct Admission {
  std::uint8_t type;
  LONG needsMode;
};

constexpr Admission kAdmissions[] = {
    {packet::CONNECT, CConnection::kModeListening},
    {packet::CLOSE, 0},
    {packet::DATA, CConnection::kModeReceiving},
    {packet::FINISH, CConnection::kModeReceiving},
    {packet::DATA_ACK, CConnection::kModeSending},
};

}  // namespace

CConnection::CConnection(CEndpoint* endpoint) : endpoint(endpoint) {
  listeningEvent = CreateEventA(nullptr, 1, 0, nullptr);
}

CConnection::~CConnection() {
  // No waiter may stay blocked on an event that is about to go.
  dataQueue.Lock();
  for (HANDLE* event : {&dataEvent, &connectEvent}) {
    if (*event == 0) continue;
    SetEvent(*event);
    CloseHandle(*event);
    *event = 0;
  }
  dataQueue.Unlock();
  if (listeningEvent != 0) {
    SetEvent(listeningEvent);
    CloseHandle(listeningEvent);
    listeningEvent = 0;
  }
  delete retransmitTask;  // stop request, then the wait for its thread
  retransmitTask = nullptr;
  // A connection destroyed without Close must not stay reachable from the table.
  Unregister();
  // The queues free their records, then connLock goes with the members.
}

// ------------------------------------------------------------------ owner side

int CConnection::Accept(int service, std::int32_t* value, int listenFlags, int timeoutMs) {
  ConnHold hold(connLock);
  // Both events exist before the entry goes into the endpoint's table. Once
  // it is there the receive task may hand a CONNECT over at any moment: a
  // listener without a connectEvent would answer it and then give up, and
  // its owner would free it under the receive task's feet. Without the
  // listeningEvent the creator did not wait for the entry, so the CONNECT
  // may already have been refused and the wait would never end.
  {
    QueueHold queue(dataQueue);
    if (listeningEvent != 0) connectEvent = CreateEventA(nullptr, 0, 0, nullptr);
  }
  if (connectEvent == 0) {
    if (listeningEvent != 0) SetEvent(listeningEvent);  // releases a creator waiting for the listener
    return 0;
  }
  const int id = endpoint->AddListener(service, listenFlags, this);
  if (id == -1) {
    CloseConnectEvent();
    SetEvent(listeningEvent);
    return 0;
  }
  registered = true;
  this->service = service;
  connectionId = id;
  peerValue = *value;
  InterlockedExchange(&mode, Load(mode) | kModeListening);
  SetEvent(listeningEvent);

  const DWORD waited = WaitForSingleObject(connectEvent, static_cast<DWORD>(timeoutMs));
  CloseConnectEvent();
  if (waited != WAIT_OBJECT_0 || Load(isOpen) == 0) {
    Unregister();
    return 0;
  }
  if ((Load(mode) & kModeReceiving) != 0) {
    *value = peerValue;
  } else {
    retransmitTask = new CTASKM(this, kRetransmitParam, kRetransmitStackSize, 0);
    ResumeThread(retransmitTask->Thread());
  }
  return 1;
}

int CConnection::Read(std::uint8_t* buffer, int capacity, int timeoutMs) {
  ConnHold hold(connLock);
  if (Load(isOpen) == 0) return 0;

  HANDLE wait = 0;
  bool due = false;
  {
    QueueHold queue(dataQueue);
    due = BlockDue();
    if (!due && timeoutMs != 0) {
      dataEvent = CreateEventA(nullptr, 0, 0, nullptr);
      wait = dataEvent;
    }
  }
  if (!due) {
    if (timeoutMs == 0) return 0;
    const DWORD waited = wait != 0 ? WaitForSingleObject(wait, static_cast<DWORD>(timeoutMs)) : WAIT_FAILED;
    QueueHold queue(dataQueue);
    if (dataEvent != 0) CloseHandle(dataEvent);
    dataEvent = 0;
    // A wake-up by FINISH, CLOSE or a lost link may find only blocks beyond a
    // gap; handing one out would splice the file with a piece missing.
    if (waited != WAIT_OBJECT_0 || !BlockDue()) return 0;
  }

  QueueHold queue(dataQueue);
  if (!BlockDue()) return 0;
  RequestRecord* record = dataQueue.Front(1);
  namespace data = packet::data;
  const std::int32_t announced = packet::GetLe32(record->Payload() + data::kCount);
  const int held = std::max(0, record->length - data::kHeaderLength);
  const int count = std::clamp(std::min(announced, held), 0, std::max(capacity, 0));
  if (count > 0) std::memcpy(buffer, record->Payload() + data::kData, static_cast<std::size_t>(count));
  RequestRecord::Free(record);
  return count;
}

void CConnection::Close(int abort) {
  ConnHold hold(connLock);
  if (abort != 0) {
    QueueHold queue(dataQueue);
    while (RequestRecord* record = dataQueue.Front(1)) RequestRecord::Free(record);
  } else {
    WaitForDrain();
  }
  if (Load(isOpen) == 1) {
    if ((Load(mode) & kModeSending) != 0 && abort == 0) {
      SendControl(kControlFinish);
      InterlockedExchange(&isOpen, 0);
    } else {
      SendControl(kControlClose);
      MarkClosed(kReasonLocalClosed);
    }
  }
  Unregister();
}

void CConnection::CloseConnectEvent() {
  QueueHold queue(dataQueue);
  if (connectEvent != 0) CloseHandle(connectEvent);
  connectEvent = 0;
}

void CConnection::WaitForDrain() {
  WaitWhile([this] { return dataQueue.IsEmpty() == 0 && Load(isOpen) == 1; }, kCloseStepMs, kCloseDrainLimitMs);
}

void CConnection::Unregister() {
  if (!registered) return;
  endpoint->RemoveListener(connectionId);
  registered = false;
}

// --------------------------------------------------------------------- packets

void CConnection::SendReply(int type, int value) {
  if (type == packet::CONNECT_REPLY) {
    namespace reply = packet::connect_reply;
    std::uint8_t packet[reply::kLength] = {};
    packet[0] = packet::CONNECT_REPLY;
    packet::PutLe32(packet + reply::kService, service);
    packet::PutLe32(packet + reply::kValue, peerValue);
    packet::PutLe32(packet + reply::kConnectionId, connectionId);
    packet::PutLe32(packet + reply::kRequestSeq, value);
    packet::PutLe32(packet + reply::kResult, reply::kAccepted);
    endpoint->SendWithCrc(packet, reply::kLength);
    return;
  }
  namespace control = packet::control;
  std::uint8_t packet[control::kLength] = {};
  packet[0] = static_cast<std::uint8_t>(type);
  packet::PutLe32(packet + control::kConnectionId, connectionId);
  packet::PutLe32(packet + control::kValue, value);
  endpoint->SendWithCrc(packet, control::kLength);
}

void CConnection::SendControl(int kind) {
  namespace control = packet::control;
  const int seq = endpoint->NextSequence();
  // A full queue still lets the request go; only its acknowledgement is then dropped.
  controlQueue.Enqueue(kind, seq, 0, kStoredNow, nullptr, 0);
  std::uint8_t packet[control::kLength] = {};
  packet[0] = kind == kControlFinish ? packet::FINISH : packet::CLOSE;
  packet::PutLe32(packet + control::kConnectionId, connectionId);
  packet::PutLe32(packet + control::kValue, seq);
  endpoint->SendWithCrc(packet, control::kLength);
}

void CConnection::OnPacket(const std::uint8_t* packet, int length) {
  if (packet == nullptr || length < 1) return;
  const std::uint8_t type = packet[0];
  // The endpoint checks shapes already; a connection fed directly stays safe too.
  const packet::TypeInfo* info = packet::FindType(type);
  if (info == nullptr || !packet::IsComplete(*info, packet, length)) return;

  if (type == packet::CLOSE_ACK || type == packet::FINISH_ACK) {
    OnControlAck(packet);
    return;
  }
  const Admission* admission = nullptr;
  for (const Admission& row : kAdmissions) {
    if (row.type == type) admission = &row;
  }
  if (admission == nullptr) return;
  if (admission->needsMode != 0 && (Load(mode) & admission->needsMode) == 0) return;

  switch (type) {
    case packet::CONNECT:
      OnConnect(packet);
      return;
    case packet::CLOSE:
      OnClose(packet);
      return;
    case packet::DATA: {
      QueueHold queue(dataQueue);
      TakeData(packet, length);
      return;
    }
    case packet::FINISH:
      OnFinish(packet);
      return;
    case packet::DATA_ACK:
      OnDataAck(packet);
      return;
    default:
      return;
  }
}

void CConnection::OnControlAck(const std::uint8_t* packet) {
  const std::int32_t seq = packet::GetLe32(packet + packet::control::kValue);
  RequestRecord::Free(controlQueue.Find(seq, 1));  // none: the acknowledgement is dropped
}

void CConnection::OnConnect(const std::uint8_t* packet) {
  namespace connect = packet::connect;
  // The reply carries the owner's value: it goes before peerValue changes.
  SendReply(packet::CONNECT_REPLY, packet::GetLe32(packet + connect::kRequestSeq));
  if (packet::GetLe32(packet + connect::kDirection) == connect::kDirectionSend) {
    peerValue = packet::GetLe32(packet + connect::kValue);
    InterlockedExchange(&mode, Load(mode) | kModeReceiving);
  } else {
    InterlockedExchange(&mode, Load(mode) | kModeSending);
  }
  // Role and value first, so the woken Accept sees them.
  InterlockedExchange(&isOpen, 1);
  QueueHold queue(dataQueue);
  if (connectEvent != 0) SetEvent(connectEvent);
}

void CConnection::OnClose(const std::uint8_t* packet) {
  SendReply(packet::CLOSE_ACK, packet::GetLe32(packet + packet::control::kValue));
  MarkClosed(kReasonPeerClosed);
}

void CConnection::OnFinish(const std::uint8_t* packet) {
  SendReply(packet::FINISH_ACK, packet::GetLe32(packet + packet::control::kValue));
  if (peerValue < kShortTransferBytes) Sleep(kShortFinishPauseMs);
  WaitWhile([this] { return InOrderBlockQueued(); }, kFinishDrainStepMs, kFinishDrainLimitMs);
  // Under the lock: once the owner sees the connection end it may destroy it,
  // and it takes this lock (Close, the destructor) before it can.
  QueueHold queue(dataQueue);
  InterlockedExchange(&isOpen, 0);
  SignalData();
}

bool CConnection::InOrderBlockQueued() {
  QueueHold queue(dataQueue);
  return BlockDue();
}

void CConnection::OnDataAck(const std::uint8_t* packet) {
  QueueHold queue(dataQueue);
  RequestRecord::Free(dataQueue.Find(packet::GetLe32(packet + packet::control::kValue), 1));
}

void CConnection::OnEvent(int code, int /*arg*/) {
  if (code == LINK_LOST) MarkClosed(kReasonLinkLost);
}

void CConnection::MarkClosed(LONG reason) {
  QueueHold queue(dataQueue);
  InterlockedExchange(&closeReason, reason);
  InterlockedExchange(&closing, 1);
  InterlockedExchange(&isOpen, 0);
  SignalData();
}

// ------------------------------------------------------------- receive window

bool CConnection::BlockDue() {
  const RequestRecord* front = dataQueue.Front(0);
  return front != nullptr && front->seq <= Load(expectedSeq);
}

void CConnection::TakeData(const std::uint8_t* packet, int length) {
  const std::int32_t seq = packet::GetLe32(packet + packet::data::kDataSeq);
  const LONG expected = Load(expectedSeq);
  if (seq < expected || dataQueue.Find(seq, 0) != nullptr) {
    SendReply(packet::DATA_ACK, seq);  // a copy the peer sent again: its first ACK was lost
    return;
  }
  if (seq == expected) {
    if (dataQueue.IsFull() != 0) {
      SignalData();  // the owner has blocks to read; this one comes again
      return;
    }
  } else if (dataQueue.Count() >= kGapLimit) {
    return;
  }
  // A block that could not be stored is not acknowledged either: the peer
  // sends it again instead of taking it for delivered.
  if (dataQueue.EnqueueSorted(kDataRecordKind, seq, 0, kStoredNow, packet, length) == 0) return;
  SendReply(packet::DATA_ACK, seq);
  if (seq == expected) {
    AdvanceExpected();
    SignalData();
  }
}

void CConnection::AdvanceExpected() {
  for (const PtrNode* node = dataQueue.Head(); node != nullptr; node = node->next) {
    const std::int32_t seq = static_cast<const RequestRecord*>(node->data)->seq;
    const LONG expected = Load(expectedSeq);
    if (seq > expected) return;
    if (seq == expected) InterlockedIncrement(&expectedSeq);
  }
}

void CConnection::SignalData() {
  if (dataEvent != 0) SetEvent(dataEvent);
}

// ------------------------------------------------------------- sending role

int CConnection::Run(int param, CTASKM* task) {
  if (param == kRetransmitParam) RetransmitLoop(task);
  return 0;
}

void CConnection::RetransmitLoop(CTASKM* task) {
  while (task->StopRequested() == 0 && Load(closing) == 0 && Load(isOpen) == 1) {
    {
      QueueHold queue(dataQueue);
      const DWORD now = GetTickCount();
      for (const PtrNode* node = dataQueue.Head(); node != nullptr; node = node->next) {
        auto* record = static_cast<RequestRecord*>(node->data);
        // The deadline is not moved on: a due block goes again every period.
        if (record->deadline < now) endpoint->SendWithCrc(record->Payload(), record->length);
      }
    }
    Sleep(kRetransmitPeriodMs);
  }
}

// --------------------------------------------------------------------- queries

int CConnection::IsOpen() const { return Load(isOpen); }
int CConnection::Closing() const { return Load(closing); }
int CConnection::CloseReason() const { return Load(closeReason); }
int CConnection::Mode() const { return Load(mode); }
int CConnection::ExpectedSeq() const { return Load(expectedSeq); }
