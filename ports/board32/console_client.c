/* The board's screen and keyboard through the board's console port. */
#include "ports/board32/console_client.h"

#include <stddef.h>

#include "ports/board32/port_io.h"

/* The write block as the device reads it, each field at the offset the
 * register map names. */
struct console_write_block {
  uint32_t address;
  uint32_t length;
  uint32_t error;
};
_Static_assert(offsetof(struct console_write_block, address) == CONP_WRITE_ADDRESS, "block layout");
_Static_assert(offsetof(struct console_write_block, length) == CONP_WRITE_LENGTH, "block layout");
_Static_assert(offsetof(struct console_write_block, error) == CONP_WRITE_ERROR, "block layout");
_Static_assert(sizeof(struct console_write_block) == CONP_WRITE_BLOCK_SIZE, "block layout");

static inline uint16_t reg(uint32_t offset) { return (uint16_t)(CONP_BASE_PORT + offset); }

int console_present(void) {
  return port_in8(reg(CONP_REG_ID)) == CONP_ID && port_in8(reg(CONP_REG_VERSION)) == CONP_VERSION;
}

void console_put(char c) { port_out8(reg(CONP_REG_PUT), (uint8_t)c); }

uint32_t console_write(const void* text, uint32_t length) {
  /* Flat segments, no paging: a pointer is a physical address. */
  struct console_write_block block = {(uint32_t)(uintptr_t)text, length, CONP_ERR_NOT_RUN};
  port_out32(reg(CONP_REG_WRITE), (uint32_t)(uintptr_t)&block);
  return block.error;
}

int console_take_key(void) {
  const uint16_t word = port_in16(reg(CONP_REG_KEY));
  if (word & CONP_KEYWORD_TAKEN) return (int)(word & CONP_KEYWORD_KEY);
  return (word & CONP_KEYWORD_ENDED) ? CONSOLE_INPUT_ENDED : CONSOLE_NONE_WAITING;
}

int console_key_waiting(void) { return (port_in8(reg(CONP_REG_STATUS)) & CONP_STATUS_KEY) != 0; }

void console_input_interrupt(int on) { port_out8(reg(CONP_REG_CONTROL), on ? CONP_CONTROL_INPUT_IRQ : 0u); }

unsigned console_irq_line(void) { return port_in8(reg(CONP_REG_IRQ_LINE)); }
