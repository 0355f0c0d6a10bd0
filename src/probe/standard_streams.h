// The probe's one platform-specific concern: standard streams it may not be able to write.
#pragma once

// Makes writes to a closed pipe fail instead of killing the process, and puts a null device
// behind any closed standard descriptor, so that a file or socket the runtime opens later
// cannot receive the report. The exit status stays the run's own.
void protectStandardStreams();
