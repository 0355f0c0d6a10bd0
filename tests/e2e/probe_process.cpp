#include "e2e/probe_process.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> readLines(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A scratch folder per run, removed when the run's results have been read.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "xyloq-e2e-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a scratch folder");
        }
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

bool startsWithAny(const char* entry, std::initializer_list<const char*> prefixes) {
    for (const char* prefix : prefixes) {
        if (std::strncmp(entry, prefix, std::strlen(prefix)) == 0) {
            return true;
        }
    }
    return false;
}

// The test's own environment without anything that chooses a runtime or layer, plus the
// simulated runtime's settings; a machine's registered runtime stays out of sight.
std::vector<std::string> probeEnvironment(const ProbeInvocation& invocation,
                                          const fs::path& scratch) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!startsWithAny(*entry, {"XR_", "SIM_RUNTIME_", "XDG_CONFIG_"})) {
            environment.emplace_back(*entry);
        }
    }
    const fs::path manifest =
        invocation.missingManifest ? scratch / "missing.json" : fs::path(SIM_RUNTIME_MANIFEST);
    environment.push_back("XR_RUNTIME_JSON=" + manifest.string());
    environment.push_back("SIM_RUNTIME_SCENARIO=" + (scratch / "scenario").string());
    environment.push_back("SIM_RUNTIME_TRACE=" + (scratch / "trace").string());
    environment.push_back("XDG_CONFIG_HOME=" + (scratch / "config").string());
    environment.push_back("XDG_CONFIG_DIRS=" + (scratch / "config").string());
    if (!invocation.loaderDiagnostics) {
        environment.push_back("XR_LOADER_DEBUG=none");
    }
    if (invocation.watchAllocations) {
        environment.push_back(std::string("LD_PRELOAD=") + PROBE_ALLOCATIONS_LIBRARY);
        environment.push_back("PROBE_ALLOCATION_COUNT=" + (scratch / "allocations").string());
        environment.push_back("FAIL_PROBE_ALLOCATION=" +
                              std::to_string(invocation.failingAllocation));
    }
    for (const auto& [name, value] : invocation.environment) {
        environment.push_back(name + "=" + value);
    }
    return environment;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

int openOrDie(const fs::path& path, int flags) {
    const int descriptor = open(path.c_str(), flags, 0644);
    if (descriptor < 0) {
        _exit(125);
    }
    return descriptor;
}

// Puts the given descriptor at a standard position in the child; -1 closes that position.
void placeDescriptor(int descriptor, int position) {
    if (descriptor < 0) {
        close(position);
    } else if (descriptor != position) {
        dup2(descriptor, position);
        close(descriptor);
    }
}

int waitForExit(pid_t child) {
    int waitStatus = 0;
    while (waitpid(child, &waitStatus, 0) < 0) {
    }
    if (WIFSIGNALED(waitStatus)) {
        return 128 + WTERMSIG(waitStatus);
    }
    return WEXITSTATUS(waitStatus);
}

int spawnProbe(const ProbeInvocation& invocation, const fs::path& scratch, const fs::path& outPath,
               const fs::path& errPath) {
    std::vector<std::string> argumentTexts{XYLOQ_PROBE_PATH};
    argumentTexts.insert(argumentTexts.end(), invocation.arguments.begin(),
                         invocation.arguments.end());
    std::vector<std::string> environmentTexts = probeEnvironment(invocation, scratch);
    std::vector<char*> argv = pointersTo(argumentTexts);
    std::vector<char*> envp = pointersTo(environmentTexts);

    const bool piped = invocation.standardOutput == StandardOutput::BrokenPipe ||
                       invocation.standardOutput == StandardOutput::OneByteRead;
    int outputPipe[2] = {-1, -1};
    if (piped && pipe(outputPipe) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    const pid_t child = fork();
    if (child == 0) {
        // The probe must cope with a broken pipe on its own, not by inheriting our settings.
        std::signal(SIGPIPE, SIG_DFL);
        const bool merged = outPath == errPath;
        const int err = openOrDie(errPath, O_WRONLY | O_CREAT | O_APPEND);
        int out = -1;
        switch (invocation.standardOutput) {
        case StandardOutput::File:
            out = merged ? dup(err) : openOrDie(outPath, O_WRONLY | O_CREAT | O_TRUNC);
            break;
        case StandardOutput::Closed:
            break;
        case StandardOutput::Full:
            out = openOrDie("/dev/full", O_WRONLY);
            break;
        case StandardOutput::BrokenPipe:
        case StandardOutput::OneByteRead:
            close(outputPipe[0]);
            out = outputPipe[1];
            break;
        }
        placeDescriptor(openOrDie("/dev/null", O_RDONLY), STDIN_FILENO);
        placeDescriptor(out, STDOUT_FILENO);
        placeDescriptor(err, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(126);
    }
    if (piped) {
        close(outputPipe[1]);
        if (invocation.standardOutput == StandardOutput::OneByteRead) {
            char byte = 0;
            ssize_t ignored = read(outputPipe[0], &byte, 1);
            (void)ignored;
        }
        close(outputPipe[0]);
    }
    return waitForExit(child);
}

} // namespace

ProbeRun runProbeProcess(const ProbeInvocation& invocation) {
    ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    fs::create_directory(folder / "config");
    writeFile(folder / "scenario", invocation.scenario);

    ProbeRun run;
    run.status = spawnProbe(invocation, folder, folder / "out", folder / "err");
    run.standardOutput = readFile(folder / "out");
    run.standardError = readFile(folder / "err");
    run.trace = readLines(folder / "trace");
    if (invocation.watchAllocations) {
        run.probeAllocations = std::stol(readFile(folder / "allocations"));
    }
    if (invocation.standardOutput == StandardOutput::File) {
        fs::remove(folder / "trace");
        run.mergedStatus = spawnProbe(invocation, folder, folder / "merged", folder / "merged");
        run.merged = readFile(folder / "merged");
    }
    return run;
}
