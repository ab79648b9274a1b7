// The loader image's entry, where the board's start stage calls it: flat
// protected mode, interrupts off, on the start area's stack, with the boot
// block's address. The kernel starts on that stack and carries on as the
// loader's first thread; the heap gets its memory; then the loader runs as
// it runs at power-on under any kernel. Its return ends the run: the start
// stage reports how the processor stopped.
#include <cstdint>

#include "ports/board32/cpu_ops.h"
#include "ports/board32/kernel_start.h"
#include "ports/board32/loader/boot_info.h"
#include "ports/board32/loader/console_input.h"
#include "ports/board32/loader/heap_regions.h"
#include "ports/board32/loader/memory_map.h"
#include "ports/board32/loader/runtime_wiring.h"

// The program's side, found by name as a kernel finds a program's main: its
// memory-region callback and its main.
int GetMemoryRegion(int index, unsigned* base, unsigned* length);
int LoaderMain();

extern "C" int LoaderImageEntry(std::uint32_t bootBlock);

extern "C" int LoaderImageEntry(std::uint32_t bootBlock) {
  // Without the board's word on its RAM the heap could be given memory that
  // is not there: stop before anything runs.
  if (!loader_image::KeepBootBlock(bootBlock)) kernel::HaltForever();
  const loader_image::Span stacks = loader_image::StackRegion();
  if (stacks.end > loader_image::BootInfo().ramBytes) kernel::HaltForever();  // a board too small for the loader
  kernel::KernelStart({stacks.begin, stacks.end - stacks.begin});
  if (!loader_image::WireRuntime()) kernel::HaltForever();
  loader_image::GiveHeapTheRegions(GetMemoryRegion);
  // No console port: the loader runs on, with input ended as on a board without a keyboard.
  static_cast<void>(loader_image::StartConsoleInput());
  return LoaderMain();
}
