/* The board's screen and keyboard through the board's console port, for the
 * board kernel on the board's own processor (board/console_port.md describes
 * the device).
 *
 * Output needs no lock: one OUT puts a character, and one 32-bit OUT of a
 * write block's address shows a whole text, so neither can be split by an
 * interrupt and texts from several threads never interleave inside a call.
 * A key is taken with one word input, which says at once whether it got a
 * key, so a look and a take are never split either.
 *
 * Waiting for a key is the kernel's: enable the input interrupt, and sleep
 * until it comes (with interrupts disabled, console_take_key(); if nothing
 * waits, "sti; hlt" or the kernel's own wait, whose wake-up the interrupt's
 * handler gives). The line is the 8259 line console_irq_line() names; it is
 * edge triggered, so take every waiting key, or look again, before sleeping.
 *
 * The kernel runs with flat segments and without paging, so a pointer is the
 * physical address the device wants. */
#ifndef PORTS_BOARD32_CONSOLE_CLIENT_H
#define PORTS_BOARD32_CONSOLE_CLIENT_H

#include <stdint.h>

#include "board/console_port_regs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What console_take_key() returns when it has no key. */
#define CONSOLE_INPUT_ENDED (-1)  /* none will come: the keyboard is closed and empty */
#define CONSOLE_NONE_WAITING (-2) /* none now; one may come */

/* 1 when the console port answers, 0 on an empty bus. Ask once at start:
 * an empty bus reads all ones, which the calls below would take for a key. */
int console_present(void);

/* One character to the screen, as it is (no line-end translation). */
void console_put(char c);
/* length bytes from text to the screen, NUL bytes included; CONP_OK, or
 * CONP_ERR_ADDRESS when the text is not wholly in RAM (nothing was shown). */
uint32_t console_write(const void* text, uint32_t length);

/* The oldest waiting key (0..255), taken; else CONSOLE_NONE_WAITING or
 * CONSOLE_INPUT_ENDED. Never waits. */
int console_take_key(void);
/* 1 when a key waits, without taking it. */
int console_key_waiting(void);

/* on: interrupt while a key waits or input has ended; 0: never. */
void console_input_interrupt(int on);
/* The 8259 line of that interrupt (0..15). */
unsigned console_irq_line(void);

#ifdef __cplusplus
}
#endif

#endif /* PORTS_BOARD32_CONSOLE_CLIENT_H */
