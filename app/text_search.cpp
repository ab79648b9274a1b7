#include "app/text_search.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/files.h"

namespace {

char searchResult[kTextSearchResultSize];

// First position in window[0, valid) where all of text lies, or -1.
long Find(const char* window, long valid, const char* text, long length) {
  for (long p = 0; p + length <= valid; ++p) {
    if (std::memcmp(window + p, text, static_cast<std::size_t>(length)) == 0) return p;
  }
  return -1;
}

long ReadAt(rtl::File* file, long offset, char* into, long count) {
  rtl::fseek(file, offset, rtl::kSeekSet);
  return static_cast<long>(rtl::fread(into, 1, static_cast<std::size_t>(count), file));
}

}  // namespace

const char* FindTextInFileAt(const char* path, const char* text) {
  const long length = static_cast<long>(std::strlen(text));
  if (length == 0 || length > kTextSearchWindow) return nullptr;
  rtl::File* file = rtl::fopen(path, "rb");
  if (file == nullptr) return nullptr;
  std::unique_ptr<char[]> window(new (std::nothrow) char[kTextSearchWindow]);
  if (!window) {
    rtl::fclose(file);
    return nullptr;
  }

  long valid = static_cast<long>(rtl::fread(window.get(), 1, kTextSearchWindow, file));
  long total = valid;  // file offset of the next unread byte
  bool reachedEnd = valid < kTextSearchWindow;
  const char* result = nullptr;
  for (;;) {
    const long p = Find(window.get(), valid, text, length);
    if (p >= 0) {
      // Refill behind the occurrence so that its text runs on as far as the
      // window allows; only the bytes actually read count.
      const long kept = valid - p;
      std::memmove(window.get(), window.get() + p, static_cast<std::size_t>(kept));
      const long have = kept + ReadAt(file, total, window.get() + kept, kTextSearchWindow - kept);
      long n = 0;
      while (n < have && n < kTextSearchResultSize - 1 && window[n] != '\0') ++n;
      std::memcpy(searchResult, window.get(), static_cast<std::size_t>(n));
      searchResult[n] = '\0';
      result = searchResult;
      break;
    }
    if (reachedEnd) break;
    // Carry the last length bytes over so an occurrence across the window
    // boundary is seen by the next search.
    std::memmove(window.get(), window.get() + valid - length, static_cast<std::size_t>(length));
    const long read = ReadAt(file, total, window.get() + length, kTextSearchWindow - length);
    if (read == 0) break;
    reachedEnd = read < kTextSearchWindow - length;
    valid = length + read;
    total += read;
  }
  rtl::fclose(file);
  return result;
}
