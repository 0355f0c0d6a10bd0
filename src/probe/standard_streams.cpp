#include "probe/standard_streams.h"

#if defined(__unix__) || defined(__APPLE__)

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

void protectStandardStreams() {
    std::signal(SIGPIPE, SIG_IGN);
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
            // open() returns the lowest free descriptor: this one.
            open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        }
    }
}

#else

// Elsewhere a broken pipe is an error result, not a signal.
void protectStandardStreams() {}

#endif
