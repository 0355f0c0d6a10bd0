// What the simulated runtime does differently on Windows: how it opens its files and measures
// the probe's streams. The rest of it is the same code everywhere.
#pragma once

#include <fcntl.h>

#if defined(_WIN32)

#include <io.h>
#include <sys/stat.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Binary mode: a line ends in "\n" as written, not in "\r\n".
inline int openForAppending(const char* path) {
    return _open(path, _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY, _S_IREAD | _S_IWRITE);
}

// Windows starts a program with no descriptor but the standard ones, which no test closes there.
inline int openRecord(const char* path) {
    return openForAppending(path);
}

// How many bytes have reached the standard stream `descriptor` (1 or 2) so far: the size of a
// file. The probe's descriptors belong to another C library than the runtime's, so the process's
// standard handles are asked, which both share. -1 for anything else, a pipe among them.
inline long bytesArrived(int descriptor) {
    const HANDLE stream = GetStdHandle(descriptor == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    LARGE_INTEGER size{};
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE ||
        GetFileType(stream) != FILE_TYPE_DISK || !GetFileSizeEx(stream, &size)) {
        return -1;
    }
    return static_cast<long>(size.QuadPart);
}

#else

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

inline int openForAppending(const char* path) {
    return open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
}

// Not inherited by a program that the probe might start, and clear of the standard descriptors,
// which a test may have closed on purpose.
inline int openRecord(const char* path) {
    const int opened = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (opened < 0) {
        return -1;
    }
    const int moved = fcntl(opened, F_DUPFD_CLOEXEC, 3);
    close(opened);
    return moved;
}

// How many bytes have reached the standard stream `descriptor` so far: the size of a regular
// file, or the bytes waiting in a pipe that nobody has read yet; -1 when it cannot be told.
inline long bytesArrived(int descriptor) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        return -1;
    }
    int waiting = 0;
    if (S_ISREG(status.st_mode)) {
        return static_cast<long>(status.st_size);
    }
    if (S_ISFIFO(status.st_mode) && ioctl(descriptor, FIONREAD, &waiting) == 0) {
        return waiting;
    }
    return -1;
}

#endif
