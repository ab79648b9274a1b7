// A record that a power-on's child process fills and the test in the parent
// reads after the child ended: anonymous shared memory survives the fork.
#pragma once

#include <sys/mman.h>

#include <new>

template <class Report>
class PowerOnReport {
 public:
  PowerOnReport() {
    void* memory = mmap(nullptr, sizeof(Report), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    report_ = memory == MAP_FAILED ? nullptr : new (memory) Report{};
  }
  ~PowerOnReport() {
    if (report_ != nullptr) {
      munmap(report_, sizeof(Report));
    }
  }
  PowerOnReport(const PowerOnReport&) = delete;
  PowerOnReport& operator=(const PowerOnReport&) = delete;

  [[nodiscard]] bool Ready() const { return report_ != nullptr; }
  Report& operator*() { return *report_; }
  Report* operator->() { return report_; }

 private:
  Report* report_ = nullptr;
};
