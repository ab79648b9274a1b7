// What the file server's POSIX file calls need from MinGW's CRT: open() of a
// wide path (std::filesystem::path is wide on Windows), always as bytes (the
// CRT's default text mode would end a file at its first Ctrl-Z byte and drop
// its CRs), and the open flags it lacks, as nothing, for they have no Windows
// meaning here: links are rare there and the served path is resolved before
// it is opened, reads of a plain file never block, and the tool starts no
// program that could inherit it.
#pragma once

#include <fcntl.h>
#include <io.h>

#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

inline int open(const wchar_t* path, int flags) { return _wopen(path, flags | _O_BINARY); }
