#include "board/ram.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace board {

Ram::Ram(std::uint32_t sizeMb) {
  const std::uint32_t mb = std::clamp<std::uint32_t>(sizeMb, 1, kMaxMb);
  size_ = mb * 1024u * 1024u;
  // Anonymous mapping: page-aligned, zero-filled, and only touched pages cost
  // host memory, so a 64 MB board is cheap and copies cheaply across fork.
  void* mapping = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) {
    std::fprintf(stderr, "board: cannot map %u MB of RAM\n", mb);
    std::abort();
  }
  data_ = static_cast<std::uint8_t*>(mapping);
}

Ram::~Ram() { munmap(data_, size_); }

std::uint8_t* Ram::At(std::uint32_t address, std::uint32_t length) {
  if (address > size_ || length > size_ - address) return nullptr;
  return data_ + address;
}

std::uint8_t Ram::ReadByte(std::uint32_t address) const {
  return address < size_ ? data_[address] : kOpenBus;
}

void Ram::WriteByte(std::uint32_t address, std::uint8_t value) {
  if (address < size_) data_[address] = value;
}

}  // namespace board
