// One connection of the host link. It registers as a listener of the
// endpoint, accepts one CONNECT, acknowledges and reorders incoming DATA
// blocks in a window of 16, hands them to its owner in order, and handles
// FINISH and CLOSE. The loader always accepts; in its file transfers the host
// sends and the connection takes the receiving role.
//
// Threads: the owner (a file receiver) calls Accept, Read and Close, each
// under connLock for its whole run; the host link's receive task calls
// OnPacket and OnEvent and never takes connLock. The dataQueue's lock guards
// the queue, expectedSeq and every creation, setting and closing of
// dataEvent (and of connectEvent), so a wake-up is never lost between a
// look at the queue and the wait, and an event is never set once closed.
#pragma once

#include <cstdint>

#include "framework/mutex.h"
#include "framework/request_queue.h"
#include "framework/task.h"
#include "link/endpoint.h"
#include "platform/kernel_types.h"

class CConnection : public CPacketSink, public CTaskBody {
 public:
  // The window: blocks stored and acknowledged but not yet read.
  static constexpr int kWindowBlocks = 16;
  // A block ahead of a gap is refused from this many queued records on,
  // which keeps two places for the in-order blocks that close the gap.
  static constexpr int kGapLimit = 14;
  // Own CLOSE and FINISH requests awaiting their acknowledgement.
  static constexpr int kControlQueueSize = 5;
  // A FINISH for a transfer announced below this many bytes holds the
  // connection open for kShortFinishPauseMs, so that its owner can still
  // read a file that fits in one or two blocks.
  static constexpr std::int32_t kShortTransferBytes = 1024;
  static constexpr DWORD kShortFinishPauseMs = 1000;
  // Blocks acknowledged before a FINISH belong to the file: the FINISH waits,
  // a step at a time and within a bound, until the owner has taken those in
  // order, so a peer that finishes right after the last acknowledgement
  // loses none of them.
  static constexpr DWORD kFinishDrainStepMs = 5;
  static constexpr DWORD kFinishDrainLimitMs = 500;
  // Close(0) looks at the queue every kCloseStepMs while it drains. Only the
  // peer can empty it (by ending the connection); one that stays silent this
  // long after the owner's own read limit has run out is taken for gone.
  static constexpr DWORD kCloseStepMs = 100;
  static constexpr DWORD kCloseDrainLimitMs = 5000;
  // Retransmission task of the sending role.
  static constexpr unsigned kRetransmitStackSize = 8192;
  static constexpr DWORD kRetransmitPeriodMs = 1000;
  static constexpr int kRetransmitParam = 0;

  // mode bits.
  static constexpr LONG kModeListening = 2;
  static constexpr LONG kModeSending = 4;    // the peer wants to receive
  static constexpr LONG kModeReceiving = 8;  // the peer sends data

  // closeReason values.
  static constexpr LONG kReasonLinkLost = 1;
  static constexpr LONG kReasonPeerClosed = 2;
  static constexpr LONG kReasonLocalClosed = 3;

  // kind of a controlQueue record, and the argument of SendControl.
  static constexpr int kControlFinish = 2;
  static constexpr int kControlClose = 3;

  // Creates connLock, both queues and listeningEvent (manual reset, not set).
  explicit CConnection(CEndpoint* endpoint);
  // Sets and closes every event that exists, stops the retransmission task,
  // frees every queued record. Unregisters from the endpoint if Close never did.
  ~CConnection() override;

  CConnection(const CConnection&) = delete;
  CConnection& operator=(const CConnection&) = delete;

  // Listens on service and waits up to timeoutMs (INFINITE: no limit) for a
  // CONNECT: 1 when one was accepted. *value is the connection's own value on
  // input; in the receiving role it becomes the peer's announced length.
  // Fails at once, without entering the endpoint's table, when the kernel
  // had no event for it: no listeningEvent (its creator could not wait for
  // the listener) or no connectEvent. A listeningEvent that exists is set
  // on every way out.
  int Accept(int service, std::int32_t* value, int listenFlags, int timeoutMs);
  // One block, in order, into buffer: its byte count, or 0 when the
  // connection is not open, nothing came within timeoutMs, or nothing is due.
  // Never writes more than capacity bytes.
  int Read(std::uint8_t* buffer, int capacity, int timeoutMs);
  // Ends the connection and leaves the endpoint's table. abort 0 lets queued
  // blocks drain first (bounded) and, in the sending role, ends with FINISH;
  // otherwise the queue is dropped. CLOSE is sent while the connection is open.
  void Close(int abort);

  // CONNECT_REPLY (accepted, value = the request seq) or an 11-byte
  // CLOSE_ACK, FINISH_ACK or DATA_ACK carrying value.
  void SendReply(int type, int value);
  // FINISH (kControlFinish) or CLOSE (kControlClose) with a fresh request
  // seq, recorded in controlQueue first.
  void SendControl(int kind);

  // Set once the connection listens, or once listening failed.
  [[nodiscard]] HANDLE ListeningEvent() const { return listeningEvent; }
  [[nodiscard]] int IsOpen() const;
  [[nodiscard]] int Closing() const;
  [[nodiscard]] int CloseReason() const;
  [[nodiscard]] int Mode() const;
  [[nodiscard]] int ExpectedSeq() const;
  [[nodiscard]] int ConnectionId() const { return connectionId; }

  // --- CPacketSink --- (the host link's receive task)
  void OnPacket(const std::uint8_t* packet, int length) override;
  void OnEvent(int code, int arg) override;

  // --- CTaskBody ---
  // param kRetransmitParam: the retransmission loop of the sending role.
  int Run(int param, CTASKM* task) override;

 private:
  // A block is due when the lowest queued key is not beyond expectedSeq.
  // With the dataQueue's lock held, as are the three below.
  [[nodiscard]] bool BlockDue();
  // BlockDue under the dataQueue's lock.
  [[nodiscard]] bool InOrderBlockQueued();
  void TakeData(const std::uint8_t* packet, int length);
  void AdvanceExpected();
  void SignalData();

  void OnConnect(const std::uint8_t* packet);
  void OnClose(const std::uint8_t* packet);
  void OnFinish(const std::uint8_t* packet);
  void OnDataAck(const std::uint8_t* packet);
  // Removes and frees the controlQueue record that an acknowledgement names.
  void OnControlAck(const std::uint8_t* packet);
  // Marks the connection ended for reason, closing set first so that an owner
  // who sees isOpen drop also sees why. Takes the dataQueue's lock.
  void MarkClosed(LONG reason);
  void WaitForDrain();
  // Closes connectEvent, if any, under the dataQueue's lock.
  void CloseConnectEvent();
  void Unregister();
  void RetransmitLoop(CTASKM* task);

  std::int32_t service = 0;
  std::int32_t peerValue = 0;
  std::int32_t connectionId = 0;
  CEndpoint* endpoint;
  LONG isOpen = 0;
  LONG closing = 0;
  LONG closeReason = 0;
  CMutex connLock;
  LONG expectedSeq = 0;
  LONG mode = 0;
  HANDLE dataEvent = 0;     // exists only while Read waits
  HANDLE connectEvent = 0;  // exists only while Accept waits
  HANDLE listeningEvent = 0;
  CRequestQueue controlQueue{kControlQueueSize};
  CRequestQueue dataQueue{kWindowBlocks};
  CTASKM* retransmitTask = nullptr;
  bool registered = false;  // holds an entry of the endpoint's table
};
