// The file scenarios: streams on drive C: through the drive port, checked
// from the program's side here and from the drive's folder by the test.
#include "platform/files.h"
#include "ports/board32/drive_client.h"
#include "ports/board32/rtl/c_library.h"
#include "tests/board32/rtl_guest.h"

namespace rtl_guest {

namespace {

constexpr int kSmallLine = 16;         // fgets room, shorter than the long line
constexpr std::size_t kLongLine = 600; // longer than any fgets room used here
constexpr std::size_t kBufferEdge = 4095;  // a CR LF across the stream buffer's end
constexpr std::size_t kLargeWrite = 10000;  // more than two of the stream's buffers
constexpr std::size_t kByteValues = 256;
constexpr std::size_t kItemSize = 16;

// Reads a whole text stream with fgets pieces of the given room, joined.
std::size_t ReadAllLines(rtl::File* file, char* out, std::size_t room, int piece) {
  std::size_t length = 0;
  char line[kLongLine + 8];
  while (rtl::fgets(line, piece, file) != nullptr) {
    for (const char* c = line; *c != '\0' && length + 1 < room; ++c) out[length++] = *c;
  }
  out[length] = '\0';
  return length;
}

}  // namespace

void RunTextRoundTrip() {
  // A long line, a formatted one and an empty one, written in text mode.
  static char longLine[kLongLine + 2] = {};
  for (std::size_t i = 0; i < kLongLine; ++i) longLine[i] = static_cast<char>('a' + i % 26);
  longLine[kLongLine] = '\n';
  longLine[kLongLine + 1] = '\0';
  rtl::File* out = rtl::fopen("C:\\TEXT.TXT", "w");
  GUEST_CHECK(out != nullptr);
  if (out == nullptr) return;
  GUEST_CHECK(rtl::fputs(longLine, out) == 0);
  GUEST_CHECK(rtl::fprintf(out, "%s%d\n\n", "LASTBOOT=", 2) == 12);
  GUEST_CHECK(rtl::fclose(out) == 0);

  // Read back in pieces shorter than the long line: the same text, LF only.
  rtl::File* in = rtl::fopen("c:\\text.txt", "rt");
  GUEST_CHECK(in != nullptr);
  if (in == nullptr) return;
  char line[kSmallLine];
  GUEST_CHECK(rtl::fgets(line, kSmallLine, in) != nullptr);
  GUEST_CHECK(strlen(line) == kSmallLine - 1);  // cut to the room, no line end yet
  static char all[2 * kLongLine] = {};
  memcpy(all, line, strlen(line) + 1);
  const std::size_t rest = ReadAllLines(in, all + strlen(line), sizeof all - strlen(line), kSmallLine);
  GUEST_CHECK(strlen(line) + rest == kLongLine + 1 + 11 + 1);
  GUEST_CHECK(memcmp(all, longLine, kLongLine + 1) == 0);
  GUEST_CHECK_TEXT(all + kLongLine + 1, "LASTBOOT=2\n\n");
  GUEST_CHECK(rtl::feof(in) == 1);
  GUEST_CHECK(rtl::ferror(in) == 0);
  GUEST_CHECK(rtl::fclose(in) == 0);

  // A last line without a line end comes back as it is, then the end.
  in = rtl::fopen("C:\\NOFINAL.TXT", "r");
  GUEST_CHECK(in != nullptr);
  if (in == nullptr) return;
  GUEST_CHECK(rtl::fgets(line, kSmallLine, in) != nullptr);
  GUEST_CHECK_TEXT(line, "one\n");
  GUEST_CHECK(rtl::feof(in) == 0);
  GUEST_CHECK(rtl::fgets(line, kSmallLine, in) != nullptr);
  GUEST_CHECK_TEXT(line, "two");
  GUEST_CHECK(rtl::feof(in) == 1);
  GUEST_CHECK(rtl::fgets(line, kSmallLine, in) == nullptr);
  GUEST_CHECK(rtl::fclose(in) == 0);

  // A CR without LF is data, also at the very end.
  in = rtl::fopen("C:\\LONECR.TXT", "r");
  GUEST_CHECK(in != nullptr);
  if (in == nullptr) return;
  char bytes[kSmallLine] = {};
  GUEST_CHECK(rtl::fread(bytes, 1, sizeof bytes, in) == 5);
  GUEST_CHECK_TEXT(bytes, "a\rb\n\r");
  GUEST_CHECK(rtl::fclose(in) == 0);

  // A CR LF split by the end of the stream's buffer still reads as one LF.
  out = rtl::fopen("C:\\EDGE.TXT", "wb");
  GUEST_CHECK(out != nullptr);
  if (out == nullptr) return;
  for (std::size_t i = 0; i < kBufferEdge; ++i) rtl::fputs("x", out);
  rtl::fputs("\r\ny", out);
  GUEST_CHECK(rtl::fclose(out) == 0);
  in = rtl::fopen("C:\\EDGE.TXT", "r");
  GUEST_CHECK(in != nullptr);
  if (in == nullptr) return;
  static char edge[kBufferEdge + 8] = {};
  GUEST_CHECK(rtl::fread(edge, 1, sizeof edge, in) == kBufferEdge + 2);
  GUEST_CHECK(edge[kBufferEdge - 1] == 'x' && edge[kBufferEdge] == '\n' && edge[kBufferEdge + 1] == 'y');
  GUEST_CHECK(rtl::fclose(in) == 0);
}

void RunBinaryMode() {
  // Every byte value, LF and CR among them, lands as it is and comes back.
  unsigned char values[kByteValues];
  for (std::size_t i = 0; i < kByteValues; ++i) values[i] = static_cast<unsigned char>(i);
  rtl::File* out = rtl::fopen("C:\\BYTES.BIN", "wb");
  GUEST_CHECK(out != nullptr);
  if (out == nullptr) return;
  GUEST_CHECK(rtl::fwrite(values, 1, kByteValues, out) == kByteValues);
  GUEST_CHECK(rtl::ftell(out) == static_cast<long>(kByteValues));
  GUEST_CHECK(rtl::fclose(out) == 0);

  rtl::File* in = rtl::fopen("C:\\BYTES.BIN", "rb");
  GUEST_CHECK(in != nullptr);
  if (in == nullptr) return;
  unsigned char back[kByteValues + 16] = {};
  // Whole items only: the request for one item more than the file holds is cut.
  GUEST_CHECK(rtl::fread(back, kItemSize, kByteValues / kItemSize + 1, in) == kByteValues / kItemSize);
  GUEST_CHECK(memcmp(back, values, kByteValues) == 0);
  GUEST_CHECK(rtl::feof(in) == 1);
  GUEST_CHECK(rtl::fclose(in) == 0);

  // A write larger than the stream's buffer, between buffered ones, keeps
  // its place in the file.
  static unsigned char large[kLargeWrite];
  for (std::size_t i = 0; i < kLargeWrite; ++i) large[i] = static_cast<unsigned char>(i * 7);
  out = rtl::fopen("C:\\LARGE.BIN", "wb");
  GUEST_CHECK(out != nullptr);
  if (out == nullptr) return;
  GUEST_CHECK(rtl::fwrite("AB", 1, 2, out) == 2);
  GUEST_CHECK(rtl::fwrite(large, 1, kLargeWrite, out) == kLargeWrite);
  GUEST_CHECK(rtl::fwrite("CD", 1, 2, out) == 2);
  GUEST_CHECK(rtl::fclose(out) == 0);
  in = rtl::fopen("C:\\LARGE.BIN", "rb");
  GUEST_CHECK(in != nullptr);
  if (in == nullptr) return;
  static unsigned char whole[kLargeWrite + 4];
  GUEST_CHECK(rtl::fread(whole, 1, sizeof whole, in) == sizeof whole);
  GUEST_CHECK(whole[0] == 'A' && whole[1] == 'B' && whole[kLargeWrite + 2] == 'C' && whole[kLargeWrite + 3] == 'D');
  GUEST_CHECK(memcmp(whole + 2, large, kLargeWrite) == 0);
  GUEST_CHECK(rtl::fclose(in) == 0);
}

void RunAppend() {
  rtl::File* log = rtl::fopen("C:\\LOG.TXT", "a");
  GUEST_CHECK(log != nullptr);
  if (log == nullptr) return;
  GUEST_CHECK(rtl::ftell(log) == 7);  // after "first" CR LF
  GUEST_CHECK(rtl::fputs("second\n", log) == 0);
  // A seek does not move where appended bytes land.
  GUEST_CHECK(rtl::fseek(log, 0, rtl::kSeekSet) == 0);
  GUEST_CHECK(rtl::fputs("third\n", log) == 0);
  GUEST_CHECK(rtl::ftell(log) == 22);
  GUEST_CHECK(rtl::fclose(log) == 0);

  // "a+" reads from anywhere and still appends.
  log = rtl::fopen("C:\\LOG.TXT", "a+");
  GUEST_CHECK(log != nullptr);
  if (log == nullptr) return;
  GUEST_CHECK(rtl::fseek(log, 0, rtl::kSeekSet) == 0);
  char line[kSmallLine];
  GUEST_CHECK(rtl::fgets(line, kSmallLine, log) != nullptr);
  GUEST_CHECK_TEXT(line, "first\n");
  GUEST_CHECK(rtl::fclose(log) == 0);
}

void RunSeekAndTell() {
  rtl::File* file = rtl::fopen("C:\\SEEK.BIN", "w+b");
  GUEST_CHECK(file != nullptr);
  if (file == nullptr) return;
  GUEST_CHECK(rtl::fputs("0123456789", file) == 0);
  GUEST_CHECK(rtl::ftell(file) == 10);
  GUEST_CHECK(rtl::fseek(file, 3, rtl::kSeekSet) == 0);
  char c = 0;
  GUEST_CHECK(rtl::fread(&c, 1, 1, file) == 1 && c == '3');
  GUEST_CHECK(rtl::ftell(file) == 4);  // bytes read ahead do not count
  GUEST_CHECK(rtl::fseek(file, -2, rtl::kSeekCur) == 0);
  GUEST_CHECK(rtl::ftell(file) == 2);
  // Reading, then writing at the reader's place.
  GUEST_CHECK(rtl::fread(&c, 1, 1, file) == 1 && c == '2');
  GUEST_CHECK(rtl::fwrite("AB", 1, 2, file) == 2);
  GUEST_CHECK(rtl::ftell(file) == 5);
  GUEST_CHECK(rtl::fseek(file, 0, rtl::kSeekEnd) == 0);
  GUEST_CHECK(rtl::ftell(file) == 10);
  // Refused seeks leave the position alone.
  GUEST_CHECK(rtl::fseek(file, -11, rtl::kSeekCur) == -1);
  GUEST_CHECK(rtl::fseek(file, 0, 3) == -1);
  GUEST_CHECK(rtl::ftell(file) == 10);
  // At the end, and out of it again by a seek.
  GUEST_CHECK(rtl::fread(&c, 1, 1, file) == 0);
  GUEST_CHECK(rtl::feof(file) == 1);
  GUEST_CHECK(rtl::fseek(file, 0, rtl::kSeekSet) == 0);
  GUEST_CHECK(rtl::feof(file) == 0);
  char all[kSmallLine] = {};
  GUEST_CHECK(rtl::fread(all, 1, sizeof all, file) == 10);
  GUEST_CHECK_TEXT(all, "012AB56789");
  GUEST_CHECK(rtl::fclose(file) == 0);

  // Text mode: positions count the CRs on the drive.
  file = rtl::fopen("C:\\NOFINAL.TXT", "r");
  GUEST_CHECK(file != nullptr);
  if (file == nullptr) return;
  char line[kSmallLine];
  GUEST_CHECK(rtl::fgets(line, kSmallLine, file) != nullptr);
  GUEST_CHECK(rtl::ftell(file) == 5);
  GUEST_CHECK(rtl::fclose(file) == 0);
}

void RunFileErrors() {
  GUEST_CHECK(rtl::fopen("C:\\MISSING.TXT", "r") == nullptr);
  GUEST_CHECK(rtl::fopen(nullptr, "r") == nullptr);
  // Modes the native layer refuses.
  const char* const badModes[] = {"", "x", "rw", "r++", "rbt", "wtb", "bw", "ab+b"};
  for (const char* mode : badModes) GUEST_CHECK(rtl::fopen("C:\\ANY.TXT", mode) == nullptr);
  // A folder is no file.
  GUEST_CHECK(rtl::fopen("C:\\SUBDIR", "r") == nullptr);

  // One direction only, refused without an error flag.
  rtl::File* in = rtl::fopen("C:\\TAKEN.TXT", "r");
  GUEST_CHECK(in != nullptr);
  if (in == nullptr) return;
  GUEST_CHECK(rtl::fputs("x", in) == -1);
  GUEST_CHECK(rtl::fprintf(in, "%d", 1) == -1);
  GUEST_CHECK(rtl::fwrite("x", 1, 1, in) == 0);
  GUEST_CHECK(rtl::ferror(in) == 0);
  GUEST_CHECK(rtl::fclose(in) == 0);
  rtl::File* out = rtl::fopen("C:\\NEW.TXT", "w");
  GUEST_CHECK(out != nullptr);
  if (out == nullptr) return;
  char line[kSmallLine];
  GUEST_CHECK(rtl::fgets(line, kSmallLine, out) == nullptr);
  GUEST_CHECK(rtl::fread(line, 1, 1, out) == 0);
  GUEST_CHECK(rtl::fclose(out) == 0);
  // A closed stream is refused.
  GUEST_CHECK(rtl::fclose(out) == -1);
  GUEST_CHECK(rtl::fputs("x", out) == -1);
  GUEST_CHECK(rtl::ftell(out) == -1);

  // Names: nothing to remove or rename, and no replacing by rename.
  GUEST_CHECK(rtl::remove("C:\\MISSING.TXT") == -1);
  GUEST_CHECK(rtl::rename("C:\\MISSING.TXT", "C:\\OTHER.TXT") == -1);
  GUEST_CHECK(rtl::rename("C:\\NEW.TXT", "C:\\TAKEN.TXT") == -1);
  GUEST_CHECK(rtl::rename("C:\\NEW.TXT", "C:\\MOVED.TXT") == 0);
  GUEST_CHECK(rtl::remove("C:\\MOVED.TXT") == 0);

  // Every stream in use: the next open fails, and works again after a close.
  rtl::File* open[DRVP_MAX_OPEN];
  for (rtl::File*& file : open) {
    file = rtl::fopen("C:\\TAKEN.TXT", "r");
    GUEST_CHECK(file != nullptr);
  }
  GUEST_CHECK(rtl::fopen("C:\\TAKEN.TXT", "r") == nullptr);
  GUEST_CHECK(rtl::fclose(open[0]) == 0);
  open[0] = rtl::fopen("C:\\TAKEN.TXT", "r");
  GUEST_CHECK(open[0] != nullptr);
  for (rtl::File* file : open) GUEST_CHECK(rtl::fclose(file) == 0);
}

}  // namespace rtl_guest
