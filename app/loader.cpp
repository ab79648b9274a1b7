#include "app/loader.h"

#include "storage/file_replace.h"

// A replacement a power cut interrupted is finished before any file is read.
CLoader::CLoader() {
  CompleteInterruptedReplacements();
  ReadBootConfig(&bootConfig);
}

void CLoader::BeforeMenu(int /*noHostLink*/) {}
