// Preloaded into the probe by tests, beside the allocation counter: records what the probe's own
// code asks of its surroundings that it must not, whoever does it on its behalf (the C or C++
// library): an environment variable read, a file opened, a thread started. The loader, the runtime
// and API layers do all of these; a call is the probe's when the innermost caller on the stack
// that is neither the C or C++ library nor this recorder lies in the program's executable.
//   PROBE_OWN_CALLS=<file>  one line per such call, appended as it happens:
//                           "getenv NAME", "open PATH", "thread"

// The functions below are defined here as the C library declares them, not as its fortified
// headers wrap them.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include "program_range.h"

namespace {

// The real functions, found past this library.
template <typename Function> Function* next(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

thread_local bool busy = false; // set while this recorder itself runs

// The libraries that act for whoever calls them: the C and C++ libraries, the unwinder, the
// dynamic loader and this recorder.
bool actsForItsCaller(const char* object) {
    static const char* const passing[] = {"/libc.so",  "/libstdc++.so",  "/libgcc_s.so",
                                          "/libm.so",  "/ld-linux",      "/ld64.so",
                                          "/libdl.so", "/libpthread.so", "probe_own_calls.so"};
    for (const char* name : passing) {
        if (std::strstr(object, name) != nullptr) {
            return true;
        }
    }
    return false;
}

bool calledByProgram() {
    void* frames[64];
    const int depth = backtrace(frames, 64);
    for (int i = 0; i < depth; ++i) {
        if (inProgram(frames[i])) {
            return true;
        }
        Dl_info where{};
        if (dladdr(frames[i], &where) == 0 || where.dli_fname == nullptr ||
            !actsForItsCaller(where.dli_fname)) {
            return false;
        }
    }
    return false;
}

void record(const std::string& what) {
    static const char* path = next<char*(const char*)>("getenv")("PROBE_OWN_CALLS");
    if (path == nullptr) {
        return;
    }
    const int file = next<int(const char*, int, ...)>("open")(
        path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (file >= 0) {
        const std::string line = what + "\n";
        ssize_t ignored = write(file, line.data(), line.size());
        (void)ignored;
        close(file);
    }
}

// Records the call when the probe's own code made it; never from inside the recorder.
void noteIfOwn(const char* kind, const char* detail) {
    if (busy) {
        return;
    }
    busy = true;
    if (calledByProgram()) {
        record(std::string(kind) + (detail != nullptr ? std::string(" ") + detail : ""));
    }
    busy = false;
}

// The mode argument of the open family, present when a file may be created.
mode_t modeOf(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

} // namespace

extern "C" {

char* getenv(const char* name) {
    noteIfOwn("getenv", name);
    return next<char*(const char*)>("getenv")(name);
}

char* secure_getenv(const char* name) {
    noteIfOwn("getenv", name);
    return next<char*(const char*)>("secure_getenv")(name);
}

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    noteIfOwn("open", path);
    return next<int(const char*, int, ...)>("open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    noteIfOwn("open", path);
    return next<int(const char*, int, ...)>("open64")(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    noteIfOwn("open", path);
    return next<int(int, const char*, int, ...)>("openat")(folder, path, flags, mode);
}

// What a fortified build calls in place of open() when it cannot tell the flags.
int __open_2(const char* path, int flags) {
    noteIfOwn("open", path);
    return next<int(const char*, int)>("__open_2")(path, flags);
}

int __open64_2(const char* path, int flags) {
    noteIfOwn("open", path);
    return next<int(const char*, int)>("__open64_2")(path, flags);
}

FILE* fopen(const char* path, const char* mode) {
    noteIfOwn("open", path);
    return next<FILE*(const char*, const char*)>("fopen")(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    noteIfOwn("open", path);
    return next<FILE*(const char*, const char*)>("fopen64")(path, mode);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
    noteIfOwn("thread", nullptr);
    return next<int(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create")(
        thread, attributes, start, argument);
}

} // extern "C"
