// Runs the built probe as a real process, through the real OpenXR loader, against the simulated
// runtime, and collects what it wrote, its exit status and the runtime's record of the calls.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

enum class StandardOutput {
    File,        // captured; the run is repeated with both streams merged into one file
    Closed,      // descriptor 1 closed before the probe starts
    Full,        // /dev/full: every write fails
    BrokenPipe,  // a pipe whose reader has gone before the probe writes
    OneByteRead, // a pipe whose reader takes one byte and closes its end, like `head -c1`
    SharedPipe,  // both streams into one pipe, read into `merged` once the probe has ended, like
                 // `2>&1 | less` with a reader that waits
    Terminal,    // a pseudo-terminal, read into `standardOutput` once the probe has ended
};

struct ProbeInvocation {
    std::vector<std::string> arguments;
    std::string scenario; // the simulated runtime's scenario text
    StandardOutput standardOutput = StandardOutput::File;
    bool loaderDiagnostics = false;       // leave the loader's own error lines on standard error
    bool standardErrorClosed = false;     // descriptor 2 closed before the probe starts
    bool standardErrorBrokenPipe = false; // descriptor 2 a pipe whose reader has gone
    bool standardErrorFull = false;       // descriptor 2 /dev/full: every write fails
    // With File: standard output a file that already holds this text and is appended to, as
    // `probe >> log` leaves it (the file of both streams, too).
    std::string earlierOutput;
    bool missingManifest = false; // point the loader at a manifest that does not exist
    std::string runtimeManifest;  // another runtime's manifest; empty: the simulated runtime
    // Extra variables, in place of any inherited ones of the same names; "{scratch}" in a value
    // stands for the run's scratch folder.
    std::vector<std::pair<std::string, std::string>> environment;
    // Preload the allocation counter; a non-zero value makes that allocation of the probe's
    // own code fail.
    bool watchAllocations = false;
    // A program that runs the probe (valgrind and its options), "{scratch}" as above; a wrapped
    // run is not repeated with merged streams.
    std::vector<std::string> wrapper;
    long failingAllocation = 0;
};

struct ProbeRun {
    std::string standardOutput;
    std::string standardError;
    std::string merged; // both streams written to one file, as on a shared console, or pipe
    int status = -1;    // the exit status, or 128 + signal number when a signal ended it
    int mergedStatus = -1;
    std::vector<std::string> trace;
    long probeAllocations = -1;  // counted when the invocation watches allocations
    long probeBlocksAtExit = -1; // of those allocations, the blocks still held when it ended
    // Counted with them: each environment variable read ("getenv NAME"), file opened ("open
    // PATH") and thread started ("thread") by the probe's own code.
    std::vector<std::string> probeOwnCalls;
    std::string
        wrapperLog; // {scratch}/wrapper.log, for a wrapper or layer that is told to write it
    std::string runtimeLog; // the log that the simulated runtime opens during the run
};

ProbeRun runProbeProcess(const ProbeInvocation& invocation);

// The Windows build's tests only: `wine reg` with these words, in the tests' Wine prefix; throws
// when it fails.
void changeWineRegistry(const std::vector<std::string>& words);

// The bytes that a text becomes on its way to a file: the Windows C runtime's text mode writes
// "\r\n" for each "\n", which the runs read back as "\n".
std::string asWritten(const std::string& text);
// The whole file, byte for byte; empty when it does not exist.
std::string readFile(const std::filesystem::path& path);
// The text's lines, without their line ends.
std::vector<std::string> linesOf(const std::string& text);
// Replaces the file's contents with the text, byte for byte.
void writeFile(const std::filesystem::path& path, const std::string& text);
