// The runtime library's buffered file functions on drive C:.
#pragma once

#include <cstddef>

namespace rtl {

// Left incomplete, so callers can only hold pointers to a stream, not create or copy one.
struct File;  // the runtime library's stream

inline constexpr int kSeekSet = 0;
inline constexpr int kSeekCur = 1;
inline constexpr int kSeekEnd = 2;

File* fopen(const char* path, const char* mode);
int fclose(File* file);
char* fgets(char* buffer, int size, File* file);
int fputs(const char* text, File* file);
// The attribute makes the compiler check the arguments from the third on against format, the
// second parameter.
[[gnu::format(printf, 2, 3)]] int fprintf(File* file, const char* format, ...);
// The result counts whole items: 10 bytes read with size 4 give 2.
std::size_t fread(void* buffer, std::size_t size, std::size_t count, File* file);
std::size_t fwrite(const void* buffer, std::size_t size, std::size_t count, File* file);
int fseek(File* file, long offset, int origin);
long ftell(File* file);
int ferror(File* file);
int feof(File* file);
int remove(const char* path);
int rename(const char* from, const char* to);

}  // namespace rtl
