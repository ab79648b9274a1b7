// What the runtime guest's scenario files share: the report, and a check
// that records a failure with its line instead of stopping.
#pragma once

#include <cstddef>

#include "tests/board32/rtl_guest_report.h"

namespace rtl_guest {

extern Report* report;

void Fail(int line, const char* what);
inline void Check(bool ok, int line, const char* what) {
  if (!ok) Fail(line, what);
}
// Equal C strings; logs both when they differ.
void CheckText(const char* got, const char* expected, int line, const char* what);

void RunFormatting();
void RunTextRoundTrip();
void RunBinaryMode();
void RunAppend();
void RunSeekAndTell();
void RunFileErrors();
void RunHeap();
void RunCLibrary();
void RunLockHooks();
void RunOutOfMemory();

}  // namespace rtl_guest

#define GUEST_CHECK(condition) ::rtl_guest::Check((condition), __LINE__, #condition)
#define GUEST_CHECK_TEXT(got, expected) ::rtl_guest::CheckText((got), (expected), __LINE__, #got)
