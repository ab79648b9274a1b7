// The self-deleting task that takes one file from the host: it listens on a
// service, accepts the host's CONNECT, collects the blocks into its creator's
// buffer, reports the outcome in the creator's length variable and sets the
// creator's event. The creator's buffer, length variable and event must stay
// valid until that event is set.
#pragma once

#include <cstdint>

#include "framework/task.h"
#include "link/connection.h"
#include "link/endpoint.h"
#include "platform/kernel_types.h"

class CFileReceiver final : public CTASK {
 public:
  static constexpr unsigned kStackSize = 73728;    // holds the block buffer
  static constexpr int kBlockBufferSize = 65536;   // larger than any block
  static constexpr int kReadLimitMs = 30000;       // without a block, the transfer is over

  // Creates a receiver and returns once its connection listens (or failed
  // to): 1, or 0 when there was no memory or no thread for it (the length
  // variable and the event are then untouched). *lengthCell holds the
  // buffer's capacity; at the end it holds the received byte count, or 0 on
  // every failure, and doneEvent is set. The caller keeps no pointer: the
  // receiver ends and frees itself.
  static int Start(int service, std::uint8_t* buffer, CEndpoint* endpoint, HANDLE doneEvent,
                   std::int32_t* lengthCell);

  // Receivers not yet destroyed: one ends a little after its event is set,
  // on its own thread, so this tells when that has happened.
  [[nodiscard]] static int Alive();

  // --- CTASK ---
  int Run() override;

 private:
  // Created suspended, fields set, resumed; then waits for the connection's
  // listeningEvent (not when the thread could not be made).
  CFileReceiver(int service, std::uint8_t* buffer, CEndpoint* endpoint, HANDLE doneEvent,
                std::int32_t* lengthCell);
  ~CFileReceiver() override;  // its own thread runs it, through autoDelete

  // Lets Run end: the creator is done with the object, so it may free itself.
  void ReleaseCreator();
  void WaitForCreator();
  // The blocks of an accepted transfer: the byte count, never beyond
  // capacity; a block that would go beyond it ends the transfer (overflowed).
  std::int32_t ReceiveBlocks(std::uint8_t* block, std::int32_t capacity);
  void PrintOutcome();
  void Report(std::int32_t length);

  // Counts the receiver among the living from before its connection is made
  // until after the connection is gone.
  class AliveToken {
   public:
    AliveToken();
    ~AliveToken();
    AliveToken(const AliveToken&) = delete;
    AliveToken& operator=(const AliveToken&) = delete;
  };

  AliveToken aliveToken;
  CConnection connection;
  std::int32_t service;
  HANDLE doneEvent;               // the creator's; not owned
  std::int32_t* lengthCell;       // capacity on entry, the outcome at the end
  std::uint8_t* buffer;           // the creator's; not owned
  LONG creatorReleased = 0;       // 1 once the creator no longer touches the object
  bool overflowed = false;        // a block did not fit: the file is longer than announced
};
