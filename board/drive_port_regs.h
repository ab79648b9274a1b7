/* Register map of the board's drive port: the device through which code on
 * the board's own processor reaches drive C: (board/drive_port.md describes
 * the protocol). Plain C, so that the device model and the 32-bit guest's
 * client (ports/board32/drive_client.c, built freestanding) read the same
 * numbers from one place.
 *
 * All multi-byte values, in registers and in the command block, are little
 * endian, as the processor stores them. */
#ifndef BOARD_DRIVE_PORT_REGS_H
#define BOARD_DRIVE_PORT_REGS_H

/* --- Ports: 0x510..0x517 ---
 * Beside the firmware services (0x500..0x507), in a range no PC device and
 * none of the board's models decode (PICs 0x20/0xA0, timer 0x40, speaker
 * 0x61, CMOS 0x70, network adapter 0x200..0x37F, UARTs 0x2F8/0x3F8). */
#define DRVP_BASE_PORT 0x0510u
#define DRVP_PORT_COUNT 8u

/* Offsets from DRVP_BASE_PORT. */
#define DRVP_REG_RUN 0u     /* R/W 0..3: command block address; writing byte 3 runs the block */
#define DRVP_REG_STATUS 4u  /* R: DRVP_STATUS_* of the last block run */
#define DRVP_REG_ERROR 5u   /* R: DRVP_ERR_* of the last block run */
#define DRVP_REG_ID 6u      /* R: DRVP_ID, to tell the device from an open bus (0xFF) */
#define DRVP_REG_VERSION 7u /* R: DRVP_VERSION, the command block layout below */
#define DRVP_RUN_BYTES 4u   /* the run register is 32 bits wide */

#define DRVP_ID 0xD5u
#define DRVP_VERSION 1u

/* --- Status bits --- */
#define DRVP_STATUS_DONE 0x01u        /* a block ran; its error field holds the outcome */
#define DRVP_STATUS_ERROR 0x02u       /* the command failed: DRVP_REG_ERROR and the block say why */
#define DRVP_STATUS_BLOCK_FAULT 0x04u /* the block is not wholly in RAM: nothing ran, nothing was written back */

/* --- Command block: DRVP_BLOCK_SIZE bytes anywhere in RAM, 32-bit fields ---
 * "in" fields are read by the device, "out" fields written by it; a field a
 * command does not name is left as it was. */
#define DRVP_BLOCK_COMMAND 0x00u  /* in: DRVP_CMD_* */
#define DRVP_BLOCK_ERROR 0x04u    /* out: DRVP_ERR_* */
#define DRVP_BLOCK_HANDLE 0x08u   /* in: the open file; out: OPEN's new handle */
#define DRVP_BLOCK_FLAGS 0x0Cu    /* in: OPEN's DRVP_MODE_* bits, SEEK's DRVP_SEEK_* origin */
#define DRVP_BLOCK_ADDRESS 0x10u  /* in: a buffer (READ, WRITE) or a name (OPEN, REMOVE, RENAME, STAT) */
#define DRVP_BLOCK_LENGTH 0x14u   /* in: the buffer's length in bytes */
#define DRVP_BLOCK_ADDRESS2 0x18u /* in: RENAME's new name */
#define DRVP_BLOCK_OFFSET 0x1Cu   /* in: SEEK's offset, signed */
#define DRVP_BLOCK_RESULT 0x20u   /* out: bytes moved, a position or a size */
#define DRVP_BLOCK_SIZE 0x24u

/* A name is a DOS path ("C:\NAME", "\NAME" or "NAME") ending in a NUL byte
 * within this many bytes, the NUL included. */
#define DRVP_NAME_MAX 260u

/* --- Commands --- */
#define DRVP_CMD_OPEN 0x01u   /* name, flags -> handle */
#define DRVP_CMD_CLOSE 0x02u  /* handle */
#define DRVP_CMD_READ 0x03u   /* handle, address, length -> result: bytes read, 0 at the end */
#define DRVP_CMD_WRITE 0x04u  /* handle, address, length -> result: bytes written */
#define DRVP_CMD_SEEK 0x05u   /* handle, offset, flags (origin) -> result: the new position */
#define DRVP_CMD_TELL 0x06u   /* handle -> result: the position */
#define DRVP_CMD_SIZE 0x07u   /* handle -> result: the file's size */
#define DRVP_CMD_FLUSH 0x08u  /* handle: nothing to do, every WRITE already reached the drive */
#define DRVP_CMD_REMOVE 0x09u /* name */
#define DRVP_CMD_RENAME 0x0Au /* name (address), new name (address2); never replaces a file */
#define DRVP_CMD_STAT 0x0Bu   /* name -> result: the file's size; DRVP_ERR_NOT_FOUND when there is none */

/* --- OPEN's mode bits (the runtime's text mode is its own affair: the
 * device moves bytes as they are) --- */
#define DRVP_MODE_READ 0x01u     /* READ allowed */
#define DRVP_MODE_WRITE 0x02u    /* WRITE allowed */
#define DRVP_MODE_CREATE 0x04u   /* make the file when it is missing (needs WRITE) */
#define DRVP_MODE_TRUNCATE 0x08u /* empty an existing file (needs WRITE) */
#define DRVP_MODE_APPEND 0x10u   /* every WRITE lands at the end (needs WRITE) */
#define DRVP_MODE_ALL 0x1Fu

/* --- SEEK's origins: the runtime's SEEK_SET, SEEK_CUR, SEEK_END --- */
#define DRVP_SEEK_SET 0u
#define DRVP_SEEK_CUR 1u
#define DRVP_SEEK_END 2u

/* Positions and sizes are what a 32-bit long holds. */
#define DRVP_POSITION_MAX 0x7FFFFFFFu

/* At most this many files are open at once. */
#define DRVP_MAX_OPEN 16u

/* --- Error codes --- */
#define DRVP_OK 0u
#define DRVP_ERR_COMMAND 1u     /* no such command */
#define DRVP_ERR_ADDRESS 2u     /* a buffer or a name not wholly in RAM */
#define DRVP_ERR_NAME_LENGTH 3u /* a name without its NUL within DRVP_NAME_MAX bytes */
#define DRVP_ERR_NAME 4u        /* the drive refuses it: other drive, "..", FAT-forbidden, a link, no such folder */
#define DRVP_ERR_NOT_FOUND 5u   /* no file of that name */
#define DRVP_ERR_NOT_FILE 6u    /* the name is a folder */
#define DRVP_ERR_EXISTS 7u      /* RENAME's new name is taken */
#define DRVP_ERR_HANDLE 8u      /* no open file has this handle (never opened, or closed) */
#define DRVP_ERR_TOO_MANY 9u    /* DRVP_MAX_OPEN files are open */
#define DRVP_ERR_MODE 10u       /* OPEN's mode bits make no sense */
#define DRVP_ERR_ACCESS 11u     /* READ or WRITE on a file not opened for it */
#define DRVP_ERR_ORIGIN 12u     /* SEEK's origin is none of DRVP_SEEK_* */
#define DRVP_ERR_RANGE 13u      /* a position or size beyond DRVP_POSITION_MAX, or before 0 */
#define DRVP_ERR_IO 14u         /* the host refused (disk full, permissions) */
/* Never written by the device: a client presets a block's error field with
 * it, so a block that did not run (no device decoded the OUT, or the block is
 * not wholly in RAM) does not read as a success. */
#define DRVP_ERR_NOT_RUN 0xFFu

#endif /* BOARD_DRIVE_PORT_REGS_H */
