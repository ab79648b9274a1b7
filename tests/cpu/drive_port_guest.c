/* A guest of the drive port test: compiled freestanding for the board's
 * 32-bit processor with the board kernel's drive client, it writes a file
 * under a temporary name, renames it into place, reads it back and checks
 * it, as the loader replaces its own file. Its entry gets the address of a
 * report record, which the test reads once the guest has returned. */
#include <stdint.h>

#include "ports/board32/drive_client.h"

/* The report, one 32-bit word each. */
enum {
  REPORT_PRESENT,      /* drive_present() */
  REPORT_FAILED_STEP,  /* the first step that went wrong, 0 when none did */
  REPORT_FAILED_ERROR, /* its error code (DRVP_ERR_NOT_RUN for a wrong value) */
  REPORT_SIZE,         /* drive_stat of the file in place */
  REPORT_STALE_READ    /* a read on the closed handle */
};

enum {
  STEP_CREATE = 1,
  STEP_WRITE,
  STEP_CLOSE_WRITTEN,
  STEP_RENAME,
  STEP_OPEN_READ,
  STEP_SEEK_END,
  STEP_SEEK_START,
  STEP_READ,
  STEP_COMPARE,
  STEP_CLOSE_READ,
  STEP_STAT
};

enum { READ_ROOM = 64 };

static const char text[] = "written on the board's processor\r\n";
static const uint32_t text_length = sizeof text - 1;

/* Records the first failure; 1 when the step went well. */
static int check(volatile uint32_t* report, uint32_t step, uint32_t error) {
  if (error == DRVP_OK) return 1;
  if (report[REPORT_FAILED_STEP] == 0) {
    report[REPORT_FAILED_STEP] = step;
    report[REPORT_FAILED_ERROR] = error;
  }
  return 0;
}

static uint32_t same_bytes(const char* a, const char* b, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (a[i] != b[i]) return DRVP_ERR_NOT_RUN;
  }
  return DRVP_OK;
}

void guest_start(volatile uint32_t* report);

void guest_start(volatile uint32_t* report) {
  uint32_t handle = 0;
  uint32_t count = 0;
  uint32_t position = 0;
  char buffer[READ_ROOM];

  report[REPORT_PRESENT] = (uint32_t)drive_present();
  report[REPORT_FAILED_STEP] = 0;

  if (!check(report, STEP_CREATE,
             drive_open("C:\\Guest.tmp", DRVP_MODE_WRITE | DRVP_MODE_CREATE | DRVP_MODE_TRUNCATE, &handle))) return;
  if (!check(report, STEP_WRITE, drive_write(handle, text, text_length, &count))) return;
  if (!check(report, STEP_WRITE, count == text_length ? DRVP_OK : DRVP_ERR_NOT_RUN)) return;
  if (!check(report, STEP_CLOSE_WRITTEN, drive_close(handle))) return;
  if (!check(report, STEP_RENAME, drive_rename("C:\\GUEST.TMP", "C:\\GUEST.TXT"))) return;

  if (!check(report, STEP_OPEN_READ, drive_open("c:\\guest.txt", DRVP_MODE_READ, &handle))) return;
  if (!check(report, STEP_SEEK_END, drive_seek(handle, 0, DRVP_SEEK_END, &position))) return;
  if (!check(report, STEP_SEEK_END, position == text_length ? DRVP_OK : DRVP_ERR_NOT_RUN)) return;
  if (!check(report, STEP_SEEK_START, drive_seek(handle, 0, DRVP_SEEK_SET, &position))) return;
  if (!check(report, STEP_READ, drive_read(handle, buffer, READ_ROOM, &count))) return;
  if (!check(report, STEP_COMPARE, count == text_length ? same_bytes(buffer, text, text_length) : DRVP_ERR_NOT_RUN)) {
    return;
  }
  if (!check(report, STEP_CLOSE_READ, drive_close(handle))) return;
  report[REPORT_STALE_READ] = drive_read(handle, buffer, READ_ROOM, &count);

  uint32_t size = 0;
  if (!check(report, STEP_STAT, drive_stat("C:\\Guest.txt", &size))) return;
  report[REPORT_SIZE] = size;
}
