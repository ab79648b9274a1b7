/* The board's firmware services: eight I/O ports from 0x500 through which a
 * started firmware reaches the board's screen, drive C:, clock and reset.
 * A command byte written to the command port runs at once; its status (1 done,
 * 0 failed) is then in the status port, and a 32-bit result in the value port. */
#ifndef BOARD_SERVICES_H
#define BOARD_SERVICES_H

#include <stdint.h>

enum {
  SVC_PORT_CONSOLE = 0x500, /* write: one character to the board's screen */
  SVC_PORT_COMMAND = 0x501, /* write: a command below */
  SVC_PORT_STATUS = 0x503,  /* read: 1 when the last command succeeded */
  SVC_PORT_VALUE = 0x504    /* read: the last command's 32-bit result */
};

enum {
  SVC_CONFIRM_BOOT = 0x01, /* append "FIRMWARE BOOTOK!" to C:\LOADER.CFG */
  SVC_READ_TIME = 0x02,    /* value: board time in ms (32 bits, wraps) */
  SVC_RESET_BOARD = 0x03   /* end this power-on with a board reset */
};

enum { SVC_STATUS_DONE = 1 };

static inline void port_out8(uint16_t port, uint8_t value) {
  __asm__ volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

static inline uint8_t port_in8(uint16_t port) {
  uint8_t value;
  __asm__ volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

static inline uint32_t port_in32(uint16_t port) {
  uint32_t value;
  __asm__ volatile("inl %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

/* Runs a command; 1 when the board reports it done. */
static inline int svc_command(uint8_t command) {
  port_out8(SVC_PORT_COMMAND, command);
  return port_in8(SVC_PORT_STATUS) == SVC_STATUS_DONE;
}

#endif
