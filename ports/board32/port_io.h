/* x86 port input and output for the board kernel's device clients, built
 * freestanding. Each access is also a compiler barrier ("memory"): the
 * board's ports read and write blocks in RAM inside the instruction, so what
 * the program stored before must be in RAM, and what it reads after must be
 * read afresh. */
#ifndef PORTS_BOARD32_PORT_IO_H
#define PORTS_BOARD32_PORT_IO_H

#include <stdint.h>

static inline void port_out8(uint16_t port, uint8_t value) {
  __asm__ volatile("outb %0, %1" : : "a"(value), "Nd"(port) : "memory");
}

static inline void port_out32(uint16_t port, uint32_t value) {
  __asm__ volatile("outl %0, %1" : : "a"(value), "Nd"(port) : "memory");
}

static inline uint8_t port_in8(uint16_t port) {
  uint8_t value;
  __asm__ volatile("inb %1, %0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

static inline uint16_t port_in16(uint16_t port) {
  uint16_t value;
  __asm__ volatile("inw %1, %0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

#endif /* PORTS_BOARD32_PORT_IO_H */
