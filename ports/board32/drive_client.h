/* Drive C: through the board's drive port, for the board kernel on the
 * board's own processor (board/drive_port.md describes the device).
 *
 * Every call builds a command block on the caller's stack and runs it with
 * one 32-bit OUT, so calls from several threads need no lock: the device
 * runs each block whole, and the outcome comes back in the caller's own
 * block, never in a shared register.
 *
 * The kernel runs with flat segments and without paging, so a pointer is the
 * physical address the device wants. Each call returns DRVP_OK or one of the
 * DRVP_ERR_* codes of board/drive_port_regs.h; out-values are written only on
 * DRVP_OK (a read or write also reports the bytes moved before a host error).
 * Text mode is the runtime's affair: the device moves bytes as they are. */
#ifndef PORTS_BOARD32_DRIVE_CLIENT_H
#define PORTS_BOARD32_DRIVE_CLIENT_H

#include <stdint.h>

#include "board/drive_port_regs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the drive port answers, 0 on an empty bus. */
int drive_present(void);

/* mode: DRVP_MODE_* bits. */
uint32_t drive_open(const char* path, uint32_t mode, uint32_t* handle);
uint32_t drive_close(uint32_t handle);
uint32_t drive_read(uint32_t handle, void* buffer, uint32_t length, uint32_t* got);
uint32_t drive_write(uint32_t handle, const void* buffer, uint32_t length, uint32_t* written);
/* origin: DRVP_SEEK_SET, DRVP_SEEK_CUR or DRVP_SEEK_END. */
uint32_t drive_seek(uint32_t handle, int32_t offset, uint32_t origin, uint32_t* position);
uint32_t drive_tell(uint32_t handle, uint32_t* position);
uint32_t drive_size(uint32_t handle, uint32_t* size);
uint32_t drive_flush(uint32_t handle);
uint32_t drive_remove(const char* path);
/* Never replaces a file: remove the old one first. */
uint32_t drive_rename(const char* from, const char* to);
/* DRVP_OK with the size when path names a file; DRVP_ERR_NOT_FOUND when nothing does. */
uint32_t drive_stat(const char* path, uint32_t* size);

#ifdef __cplusplus
}
#endif

#endif /* PORTS_BOARD32_DRIVE_CLIENT_H */
