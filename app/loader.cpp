#include "app/loader.h"

CLoader::CLoader() { ReadBootConfig(&bootConfig); }

void CLoader::BeforeMenu(int /*noHostLink*/) {}
