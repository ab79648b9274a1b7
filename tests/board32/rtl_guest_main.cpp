// The runtime guest's entry: runs the scenario the test asked for, with the
// console hook writing into the report. Built freestanding for the board's
// processor together with the runtime (ports/board32/rtl) and the drive
// client; its entry gets the report's address.
#include "ports/board32/rtl/c_library.h"
#include "ports/board32/rtl/hooks.h"
#include "tests/board32/rtl_guest.h"

namespace rtl_guest {

Report* report = nullptr;

namespace {

void Append(char* log, std::uint32_t size, std::uint32_t* length, const char* text) {
  for (; *text != '\0' && *length + 1 < size; ++text) log[(*length)++] = *text;
  log[*length] = '\0';
}

}  // namespace

void Fail(int line, const char* what) {
  ++report->failures;
  char text[kLogSize];
  snprintf(text, sizeof text, "line %d: %s\n", line, what);
  Append(report->log, kLogSize, &report->logLength, text);
}

void CheckText(const char* got, const char* expected, int line, const char* what) {
  if (strcmp(got, expected) == 0) return;
  char text[kLogSize];
  snprintf(text, sizeof text, "%s is \"%s\", expected \"%s\"", what, got, expected);
  Fail(line, text);
}

}  // namespace rtl_guest

namespace {

// The console of this guest is its report.
void CaptureConsole(const char* text, std::size_t length) {
  using rtl_guest::report;
  for (std::size_t i = 0; i < length && report->consoleLength + 1 < rtl_guest::kConsoleSize; ++i) {
    report->console[report->consoleLength++] = text[i];
  }
  report->console[report->consoleLength] = '\0';
}

}  // namespace

extern "C" void guest_start(rtl_guest::Report* record);

extern "C" void guest_start(rtl_guest::Report* record) {
  using namespace rtl_guest;
  report = record;
  report->finished = 0;
  report->failures = 0;
  report->logLength = 0;
  report->log[0] = '\0';
  report->consoleLength = 0;
  report->console[0] = '\0';
  RtlHooks hooks{};
  hooks.consoleWrite = CaptureConsole;
  rtl_set_hooks(&hooks);
  // Scenario table: the number the test wrote, and what runs for it.
  switch (report->scenario) {
    case kFormatting: RunFormatting(); break;
    case kTextRoundTrip: RunTextRoundTrip(); break;
    case kBinaryMode: RunBinaryMode(); break;
    case kAppend: RunAppend(); break;
    case kSeekAndTell: RunSeekAndTell(); break;
    case kFileErrors: RunFileErrors(); break;
    case kHeap: RunHeap(); break;
    case kCLibrary: RunCLibrary(); break;
    case kLockHooks: RunLockHooks(); break;
    case kOutOfMemory: RunOutOfMemory(); break;
    default: Fail(__LINE__, "no such scenario"); break;
  }
  report->finished = kFinishedMark;
}
