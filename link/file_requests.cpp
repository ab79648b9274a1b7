// The host link's file and information requests, and the start of the file
// receiver that takes the host's answer.
#include <cstring>
#include <new>

#include "link/file_receiver.h"
#include "link/host_link.h"
#include "link/packets.h"

namespace {

// FILE_REQUEST or INFO_REQUEST for name in a heap buffer of its exact size
// (the caller frees it with delete[]); null without memory. *length gets its size.
std::uint8_t* BuildRequest(std::uint8_t type, int seq, const char* name, int* length) {
  namespace request = packet::request;
  const int nameLength = static_cast<int>(std::strlen(name));
  *length = nameLength + request::kHeaderLength;
  auto* bytes = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(*length)];
  if (bytes == nullptr) return nullptr;
  bytes[0] = type;
  packet::PutLe32(bytes + request::kSeq, seq);
  packet::PutLe32(bytes + request::kOne, request::kOneValue);
  packet::PutLe32(bytes + request::kNameLength, nameLength);
  std::memcpy(bytes + request::kName, name, static_cast<std::size_t>(nameLength) + 1);  // with its NUL
  return bytes;
}

}  // namespace

void CHostLink::SendFileRequest(const char* name) {
  int length = 0;
  std::uint8_t* bytes = BuildRequest(packet::FILE_REQUEST, NextSequence(), name, &length);
  if (bytes == nullptr) return;
  channel.SendFrame(bytes, length);
  delete[] bytes;
}

void CHostLink::SendInfoRequest(const char* name) {
  int length = 0;
  std::uint8_t* bytes = BuildRequest(packet::INFO_REQUEST, NextSequence(), name, &length);
  if (bytes == nullptr) return;
  channel.SendFrame(bytes, length);
  delete[] bytes;
}

int CHostLink::SendFileCancel() {
  std::uint8_t bytes[packet::cancel::kLength] = {packet::FILE_CANCEL};
  packet::PutLe32(bytes + packet::cancel::kSeq, NextSequence());
  return channel.SendFrame(bytes, packet::cancel::kLength);
}

int CHostLink::SendInfoCancel() {
  std::uint8_t bytes[packet::cancel::kLength] = {packet::INFO_CANCEL};
  packet::PutLe32(bytes + packet::cancel::kSeq, NextSequence());
  return channel.SendFrame(bytes, packet::cancel::kLength);
}

int CHostLink::StartFileReceiver(int service, std::uint8_t* buffer, HANDLE doneEvent, std::int32_t* lengthCell) {
  return CFileReceiver::Start(service, buffer, this, doneEvent, lengthCell);
}
