/* Register map of the board's console port: the device through which code on
 * the board's own processor reaches the board's screen and keyboard
 * (board/console_port.md describes the protocol). Plain C, so that the device
 * model and the 32-bit guest's client (ports/board32/console_client.c, built
 * freestanding) read the same numbers from one place.
 *
 * All multi-byte values, in registers and in the write block, are little
 * endian, as the processor stores them. */
#ifndef BOARD_CONSOLE_PORT_REGS_H
#define BOARD_CONSOLE_PORT_REGS_H

/* --- Ports: 0x520..0x52F ---
 * After the firmware services (0x500..0x507) and the drive port
 * (0x510..0x517), in a range no PC device and none of the board's models
 * decode (PICs 0x20/0xA0, timer 0x40, speaker 0x61, CMOS 0x70, network
 * adapter 0x200..0x37F, UARTs 0x2F8/0x3F8). */
#define CONP_BASE_PORT 0x0520u
#define CONP_PORT_COUNT 16u

/* --- Interrupt line ---
 * Line 1 of the master 8259, the PC keyboard's own line: the board's other
 * devices drive 0 (timer), 3 (COM2) and 4 (COM1), and 2 carries the slave. */
#define CONP_IRQ_LINE 1u

/* Offsets from CONP_BASE_PORT. */
#define CONP_REG_PUT 0u         /* W: one character to the screen */
#define CONP_REG_STATUS 1u      /* R: CONP_STATUS_* */
#define CONP_REG_KEY 2u         /* R: takes the oldest key; a word input reads CONP_KEYWORD_* (below) */
#define CONP_REG_CONTROL 4u     /* R/W: CONP_CONTROL_* */
#define CONP_REG_IRQ_LINE 5u    /* R: CONP_IRQ_LINE, the 8259 line the device drives */
#define CONP_REG_ID 6u          /* R: CONP_ID, to tell the device from an open bus (0xFF) */
#define CONP_REG_VERSION 7u     /* R: CONP_VERSION, the register map and write block below */
#define CONP_REG_WRITE 8u       /* R/W 8..11: a write block's address; writing byte 11 runs it */
#define CONP_REG_WRITE_ERROR 12u /* R: CONP_OK or CONP_ERR_* of the last write block */
#define CONP_WRITE_BYTES 4u     /* the write register is 32 bits wide */

#define CONP_ID 0xC5u
#define CONP_VERSION 1u

/* --- Status bits --- */
#define CONP_STATUS_KEY 0x01u   /* a key waits */
#define CONP_STATUS_ENDED 0x02u /* input has ended and no key waits: none will come */
#define CONP_STATUS_IRQ 0x04u   /* the device drives its interrupt line now */

/* --- A word input at CONP_REG_KEY: the key and what the take found, in one
 * instruction, so that no interrupt comes between a look and a take --- */
#define CONP_KEYWORD_KEY 0x00FFu   /* the key, when CONP_KEYWORD_TAKEN */
#define CONP_KEYWORD_TAKEN 0x0100u /* a key was taken by this read */
#define CONP_KEYWORD_ENDED 0x0200u /* no key was taken, and none will come */
/* A byte input takes a key too, and reads CONP_NO_KEY when none waited,
 * which a key of that value also reads: test CONP_STATUS_KEY first. */
#define CONP_NO_KEY 0x00u

/* --- Control bits; 0 at power-on --- */
#define CONP_CONTROL_INPUT_IRQ 0x01u /* interrupt while a key waits or input has ended */
#define CONP_CONTROL_ALL 0x01u

/* --- Write block: CONP_WRITE_BLOCK_SIZE bytes anywhere in RAM, 32-bit fields --- */
#define CONP_WRITE_ADDRESS 0x00u /* in: the text */
#define CONP_WRITE_LENGTH 0x04u  /* in: its length in bytes; any bytes, NUL included */
#define CONP_WRITE_ERROR 0x08u   /* out: CONP_OK or CONP_ERR_* */
#define CONP_WRITE_BLOCK_SIZE 0x0Cu

/* --- Error codes of a write block --- */
#define CONP_OK 0u
#define CONP_ERR_ADDRESS 1u /* the text, or the block itself, is not wholly in RAM: nothing was shown */
/* Never written by the device: a client presets the block's error field with
 * it, so a block that did not run (no device decoded the OUT, or the block is
 * not wholly in RAM) does not read as a success. */
#define CONP_ERR_NOT_RUN 0xFFu

#endif /* BOARD_CONSOLE_PORT_REGS_H */
