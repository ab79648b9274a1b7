/* A firmware for the MR417-K board, in C, without any runtime library.
 *
 * The loader reads the sealed image to 0x110000 exactly as it lies in the
 * file, checks its CRC-16 and firmware marker, and calls the entry point with
 * interrupts disabled, on the stack at the end of the ".stack" section, that
 * stack top being the one argument. This firmware prints a greeting through
 * the firmware services, confirms its start (without that, the loader does not
 * choose this slot again), waits a moment of board time and resets the board. */
#include <stdint.h>

#include "board_services.h"

#ifndef FIRMWARE_DATE
#define FIRMWARE_DATE __DATE__ " " __TIME__
#endif

enum {
  STACK_SIZE = 0x2000,
  RESET_DELAY_MS = 1000, /* board time between the confirmation and the reset */
  HEX_DIGITS = 8,        /* of a 32-bit value */
  HEX_DIGIT_BITS = 4,
  HEX_DIGIT_MASK = 0xF
};

/* Both texts are looked for in the file, never referenced by the code:
 * "used" keeps them in the image. The loader refuses an image without the
 * marker; the version query shows the text after "FirmwareDate:". */
__attribute__((used)) static const char firmware_marker[] = "SIG=<MR417K:FW-IMG>";
__attribute__((used)) static const char firmware_date[] = "FirmwareDate:" FIRMWARE_DATE;

/* The loader takes the entry's stack pointer from this section: its relative
 * address plus its size, without the load address, so the stack in use lies
 * in low memory. The section keeps its file data, so that every section's
 * file offset stays equal to its relative address. */
__attribute__((used, section(".stack"))) static uint8_t stack_area[STACK_SIZE];

static void print(const char* text) {
  while (*text != '\0') port_out8(SVC_PORT_CONSOLE, (uint8_t)*text++);
}

static void print_hex32(uint32_t value) {
  static const char digits[] = "0123456789ABCDEF";
  for (int shift = (HEX_DIGITS - 1) * HEX_DIGIT_BITS; shift >= 0; shift -= HEX_DIGIT_BITS) {
    port_out8(SVC_PORT_CONSOLE, (uint8_t)digits[(value >> shift) & HEX_DIGIT_MASK]);
  }
}

static uint32_t board_time_ms(void) {
  svc_command(SVC_READ_TIME);
  return port_in32(SVC_PORT_VALUE);
}

void firmware_start(uint32_t stack_top);

void firmware_start(uint32_t stack_top) {
  print("C firmware example running\r\n");
  print("Stack top: ");
  print_hex32(stack_top);
  print("\r\n");

  print(svc_command(SVC_CONFIRM_BOOT) ? "Start confirmed\r\n" : "Start NOT confirmed\r\n");

  const uint32_t start = board_time_ms();
  while (board_time_ms() - start < RESET_DELAY_MS) {
  }
  print("Resetting the board\r\n");
  for (;;) svc_command(SVC_RESET_BOARD);
}
