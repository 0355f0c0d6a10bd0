// Drives whole probe runs with arbitrary answers from the OpenXR functions: the run must never
// crash, read out of bounds or leave a handle behind, whatever the runtime says.

#include "fake_openxr.h"
#include "probe/probe.h"

#include <cstdio>
#include <iostream>
#include <streambuf>

namespace {

class DiscardingBuffer : public std::streambuf {
  protected:
    int overflow(int character) override { return character; }
};

DiscardingBuffer discard;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The report is of no interest here; the fuzzer's own messages stay on standard error.
    std::cout.rdbuf(&discard);
    std::cerr.rdbuf(&discard);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const ProbeMode mode = (data[0] & 1) != 0 ? ProbeMode::HeadsetOnly : ProbeMode::Full;
    beginFakeRun(data + 1, size - 1);
    const int status = runProbe(mode);
    if (status < 0 || status > 2) {
        std::fprintf(stderr, "exit status %d\n", status);
        __builtin_trap();
    }
    endFakeRun();
    return 0;
}
