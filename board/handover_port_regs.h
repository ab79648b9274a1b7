/* Register map of the board's hand-over port: where the kernel of a loader
 * running on the board's own processor tells the board that it hands the
 * processor to a loaded image, just before the jump. The board records it as
 * the "handover" event, as it does when the loader runs natively, so that
 * whoever reads the event log sees the same start in both modes. Plain C, for
 * the device model and the freestanding 32-bit kernel alike.
 *
 * Protocol: write the entry, the stack top and the argument (32-bit OUTs,
 * little endian), then the flags byte to HOP_REG_ANNOUNCE; that write records
 * the event with the 8259 masks as they are then. Nothing is answered: the
 * jump follows whatever the board does with it. */
#ifndef BOARD_HANDOVER_PORT_REGS_H
#define BOARD_HANDOVER_PORT_REGS_H

/* --- Ports: 0x530..0x53F, after the console port (0x520..0x52F) --- */
#define HOP_BASE_PORT 0x0530u
#define HOP_PORT_COUNT 16u

/* Offsets from HOP_BASE_PORT. */
#define HOP_REG_ENTRY 0u     /* W 0..3: the image's entry address */
#define HOP_REG_STACK 4u     /* W 4..7: the stack top it starts on */
#define HOP_REG_ARGUMENT 8u  /* W 8..11: the argument pushed for it */
#define HOP_REG_ANNOUNCE 12u /* W: HOP_FLAG_* of the jump; records the hand-over */
#define HOP_REG_ID 13u       /* R: HOP_ID, to tell the device from an open bus (0xFF) */
#define HOP_VALUE_BYTES 4u

#define HOP_ID 0xC6u

/* --- Flags written to HOP_REG_ANNOUNCE --- */
#define HOP_FLAG_INTERRUPTS 0x01u /* the image starts with interrupts enabled */

#endif /* BOARD_HANDOVER_PORT_REGS_H */
