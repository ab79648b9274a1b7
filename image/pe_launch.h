// Starting a loaded PE image: report and patch its headers, clear the
// platform's hand-over fields and enter it on its own stack.
#pragma once

#include <cstdint>

#include "platform/memory.h"

// Where and how an image is entered.
struct PeEntry {
  std::uint32_t entry = 0;     // load address + AddressOfEntryPoint, taken before the patch
  std::uint32_t stackTop = 0;  // the ".stack" section's end, as stored in its header
};

// Does not return when the image at `image` (loadedLength bytes read there)
// can be started; returns after its message when it cannot.
void LaunchPeImage(PhysAddr image, std::uint32_t loadedLength);

// Everything LaunchPeImage does short of entering the image: walks and reports
// the headers, patches them and clears the hand-over fields. Returns 1 with
// *entry filled when the image can be entered, else 0 after a message, with
// nothing patched or cleared.
int PreparePeLaunch(PhysAddr image, std::uint32_t loadedLength, PeEntry* entry);

// Zeroes the target information fields that a started image must not take
// over from the loader's own start.
void ClearTargetInfoHandover();

// Masks every interrupt line but the cascade, loads the stack pointer with
// stackTop, passes stackTop as the one argument and calls entry.
[[noreturn]] void EnterImage(std::uint32_t entry, std::uint32_t stackTop);
