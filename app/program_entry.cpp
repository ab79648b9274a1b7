/*
 * Takes the program from the banner to its last line: the console is selected, the memory report
 * printed, and one CLoader made on the heap and deleted when its session comes back. The session
 * runs inside RunFaultGuarded, which takes a function and a single pointer, so loader and port
 * travel together in a GuardedSession on the caller's stack.
 */
#include "app/program_entry.h"

#include <new>

#include "app/loader.h"
#include "app/machine_services.h"
#include "app/product.h"
#include "platform/console.h"
#include "platform/fault.h"

namespace {

constexpr int kHostPort = 1;  // COM1

struct GuardedSession {
  CLoader* loader;
  int port;
};

void RunSessionBody(void* argument) {
  auto* session = static_cast<GuardedSession*>(argument);
  session->loader->RunSession(session->port);
}

}  // namespace

void PrintMemoryReport() {
  rtl::printf("ETS  reports: ExtMemBase=%xh\n", capturedExtMemBase);
  rtl::printf("              ExtmLen =%xh K bytes\n", capturedExtMemLengthKb);
  rtl::printf("CMOS reports: ExtMemLen=%xh K bytes\n", ReadCmosExtMemoryKb());
}

void RunLoaderGuarded(CLoader* loader, int port) {
  GuardedSession session{loader, port};
  if (RunFaultGuarded(RunSessionBody, &session) != 0) {
    rtl::printf("Exception occurs. The H/W is not stable\n");
    rtl::printf("Try to reboot...\n");
    RebootBoard();
  }
}

int LoaderMain() {
  // Both directions are selected before the first printf, so that the banner and the report reach
  // the board's console.
  SelectConsoleInput(kConsoleBoard);
  SelectConsoleOutput(kConsoleBoard);
  rtl::printf("ZAZ Odezev for %s, %s\n", kBoardModel, kLoaderVersion);
  rtl::printf("(C) %s %s\n", kCompanyName, kReleaseDate);
  rtl::printf("\n");
  PrintMemoryReport();

  // Without the object there is no session to guard; the program ends as it
  // does when the serial port cannot be opened.
  CLoader* loader = new (std::nothrow) CLoader;
  if (loader == nullptr) {
    rtl::printf("Panic: no memory for the loader\n");
  } else {
    RunLoaderGuarded(loader, kHostPort);
    delete loader;
  }
  rtl::printf("Loader stops\n");
  return 0;
}
