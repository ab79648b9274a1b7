// The loader program's main and the two routines only it calls.
#pragma once

class CLoader;

// The program: banner, memory report, the host session on COM1 under the
// fault guard, "Loader stops" when the session comes back. Returns 0.
int LoaderMain();

// The three memory lines of the start-up report.
void PrintMemoryReport();

// RunSession(port) of the loader; a processor fault on this thread ends in
// the two fault messages and a board reset.
void RunLoaderGuarded(CLoader* loader, int port);
