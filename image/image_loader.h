// Reading an image file into board memory, after a probe of the memory it
// will occupy.
#pragma once

#include "platform/memory.h"

// Copies the file at `path` to physical memory from `dest` on. Returns 1 when
// the whole file was copied, else 0. Stores the file's length through
// `length` (when not null) once the file is open and the memory probe has
// passed, also when the reading then fails. A file that does not fit between
// `dest` and the end of the load window is refused before any byte is written.
int LoadImageFile(PhysAddr dest, const char* path, int* length);
