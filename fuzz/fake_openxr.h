// A link-time stand-in for the OpenXR loader, for fuzzing: every answer comes from the fuzzer's
// input, and every handle the probe is given is checked for a sound teardown.
#pragma once

#include <cstddef>
#include <cstdint>

// Starts a run that answers from these bytes.
void beginFakeRun(const uint8_t* data, std::size_t size);

// Ends the run; stops the process if the probe left a handle alive or misused one.
void endFakeRun();
