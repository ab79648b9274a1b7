/* Drive C: through the board's drive port: one command block per call. */
#include "ports/board32/drive_client.h"

#include <stddef.h>

#include "ports/board32/port_io.h"

/* The block as the device reads it, each field at the offset the register
 * map names. */
struct drive_block {
  uint32_t command;
  uint32_t error;
  /* Given by the caller for an open file; in drive_open it comes back from the device instead. */
  uint32_t handle;
  /* Two uses: the mode bits in drive_open, the seek origin in drive_seek. */
  uint32_t flags;
  /* A path or a data buffer, by command; drive_rename puts the old name here and the new one in
     address2. */
  uint32_t address;
  uint32_t length;
  uint32_t address2;
  /* Signed, so that a seek can go backwards from its origin. */
  int32_t offset;
  /* Bytes moved for a read or write, a position for seek and tell, a size for size and stat. */
  uint32_t result;
};
/* The device goes by offsets, not names, so a field moved or resized here has to stop the build. */
_Static_assert(offsetof(struct drive_block, command) == DRVP_BLOCK_COMMAND, "block layout");
_Static_assert(offsetof(struct drive_block, error) == DRVP_BLOCK_ERROR, "block layout");
_Static_assert(offsetof(struct drive_block, handle) == DRVP_BLOCK_HANDLE, "block layout");
_Static_assert(offsetof(struct drive_block, flags) == DRVP_BLOCK_FLAGS, "block layout");
_Static_assert(offsetof(struct drive_block, address) == DRVP_BLOCK_ADDRESS, "block layout");
_Static_assert(offsetof(struct drive_block, length) == DRVP_BLOCK_LENGTH, "block layout");
_Static_assert(offsetof(struct drive_block, address2) == DRVP_BLOCK_ADDRESS2, "block layout");
_Static_assert(offsetof(struct drive_block, offset) == DRVP_BLOCK_OFFSET, "block layout");
_Static_assert(offsetof(struct drive_block, result) == DRVP_BLOCK_RESULT, "block layout");
_Static_assert(sizeof(struct drive_block) == DRVP_BLOCK_SIZE, "block layout");

/* Flat segments, no paging: a pointer is a physical address. */
static uint32_t physical(const void* pointer) { return (uint32_t)(uintptr_t)pointer; }

/* Every command goes through here. The OUT carries only the block's address, and the error is read
   back straight after it, so the block can live on the caller's stack. */
static uint32_t run(struct drive_block* block) {
  /* Set first, so a block that no device picked up reads back as not run, not as the zero the
     initializer left. */
  block->error = DRVP_ERR_NOT_RUN;
  port_out32((uint16_t)(DRVP_BASE_PORT + DRVP_REG_RUN), physical(block));
  return block->error;
}

/* Runs the block; on success hands its result to *out, when out is given. */
static uint32_t run_for_result(struct drive_block* block, uint32_t* out) {
  const uint32_t error = run(block);
  /* On an error *out keeps what the caller had in it. */
  if (error == DRVP_OK && out != NULL) *out = block->result;
  return error;
}

int drive_present(void) {
  return port_in8((uint16_t)(DRVP_BASE_PORT + DRVP_REG_ID)) == DRVP_ID &&
         port_in8((uint16_t)(DRVP_BASE_PORT + DRVP_REG_VERSION)) == DRVP_VERSION;
}

uint32_t drive_open(const char* path, uint32_t mode, uint32_t* handle) {
  struct drive_block block = {.command = DRVP_CMD_OPEN, .flags = mode, .address = physical(path)};
  const uint32_t error = run(&block);
  /* The new handle comes back in the handle field, not in result, so run_for_result does not fit
     here. */
  if (error == DRVP_OK && handle != NULL) *handle = block.handle;
  return error;
}

uint32_t drive_close(uint32_t handle) {
  struct drive_block block = {.command = DRVP_CMD_CLOSE, .handle = handle};
  return run(&block);
}

uint32_t drive_read(uint32_t handle, void* buffer, uint32_t length, uint32_t* got) {
  struct drive_block block = {
      .command = DRVP_CMD_READ, .handle = handle, .address = physical(buffer), .length = length};
  /* result starts at zero from the initializer, so a read the device never ran reports 0 bytes. */
  const uint32_t error = run(&block);
  /* Bytes that arrived before a host error count as well. */
  if (got != NULL) *got = block.result;
  return error;
}

uint32_t drive_write(uint32_t handle, const void* buffer, uint32_t length, uint32_t* written) {
  struct drive_block block = {
      .command = DRVP_CMD_WRITE, .handle = handle, .address = physical(buffer), .length = length};
  const uint32_t error = run(&block);
  /* As in drive_read, stored whatever the error, so a caller can tell how far a failed write came. */
  if (written != NULL) *written = block.result;
  return error;
}

uint32_t drive_seek(uint32_t handle, int32_t offset, uint32_t origin, uint32_t* position) {
  struct drive_block block = {.command = DRVP_CMD_SEEK, .handle = handle, .flags = origin, .offset = offset};
  return run_for_result(&block, position);
}

uint32_t drive_tell(uint32_t handle, uint32_t* position) {
  struct drive_block block = {.command = DRVP_CMD_TELL, .handle = handle};
  return run_for_result(&block, position);
}

uint32_t drive_size(uint32_t handle, uint32_t* size) {
  struct drive_block block = {.command = DRVP_CMD_SIZE, .handle = handle};
  return run_for_result(&block, size);
}

uint32_t drive_flush(uint32_t handle) {
  struct drive_block block = {.command = DRVP_CMD_FLUSH, .handle = handle};
  return run(&block);
}

uint32_t drive_remove(const char* path) {
  struct drive_block block = {.command = DRVP_CMD_REMOVE, .address = physical(path)};
  return run(&block);
}

uint32_t drive_rename(const char* from, const char* to) {
  struct drive_block block = {.command = DRVP_CMD_RENAME, .address = physical(from), .address2 = physical(to)};
  return run(&block);
}

/* Needs no open handle, and with a null size it is a plain test of whether the file is there. */
uint32_t drive_stat(const char* path, uint32_t* size) {
  struct drive_block block = {.command = DRVP_CMD_STAT, .address = physical(path)};
  return run_for_result(&block, size);
}
