// What the simulated runtime does differently on Windows: how it opens its files. The rest of it
// is the same code everywhere.
#pragma once

#include <fcntl.h>

#if defined(_WIN32)

#include <io.h>
#include <sys/stat.h>

// Binary mode: a line ends in "\n" as written, not in "\r\n".
inline int openForAppending(const char* path) {
    return _open(path, _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY, _S_IREAD | _S_IWRITE);
}

// Windows starts a program with no descriptor but the standard ones, which no test closes there.
inline int openRecord(const char* path) {
    return openForAppending(path);
}

// Not measured here: the probe's streams belong to another C library than the runtime's.
inline long bytesArrived(int) {
    return -1;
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
