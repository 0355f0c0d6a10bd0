#include "e2e/probe_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

namespace {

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

std::string withScratch(std::string text, const fs::path& scratch) {
    const std::string placeholder = "{scratch}";
    const std::size_t at = text.find(placeholder);
    if (at != std::string::npos) {
        text.replace(at, placeholder.size(), scratch.string());
    }
    return text;
}

bool startsWithAny(const char* entry, std::initializer_list<const char*> prefixes) {
    for (const char* prefix : prefixes) {
        if (std::strncmp(entry, prefix, std::strlen(prefix)) == 0) {
            return true;
        }
    }
    return false;
}

// The test's own environment without the variables whose names start with one of the prefixes.
std::vector<std::string> inheritedEnvironment(std::initializer_list<const char*> leftOut) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!startsWithAny(*entry, leftOut)) {
            environment.emplace_back(*entry);
        }
    }
    return environment;
}

// Whether the environment entry ("NAME=value") is one that the invocation sets itself.
bool isSetBy(const ProbeInvocation& invocation, const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('='));
    return std::any_of(invocation.environment.begin(), invocation.environment.end(),
                       [&name](const auto& variable) { return variable.first == name; });
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// A run of the probe takes well under a second, a few under valgrind or qemu-user: one that has
// not ended after this long hangs. It is ended, with every process of its group (a wrapper's
// included), and the test fails on its status at once, not at CTest's limit of 25 minutes.
constexpr auto runTimeLimit = std::chrono::seconds(60);

int waitForExit(pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + runTimeLimit;
    auto pause = std::chrono::microseconds(100);
    int waitStatus = 0;
    for (;;) {
        const pid_t ended = waitpid(child, &waitStatus, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR)) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "the probe ran for more than %lld s: ended\n",
                         static_cast<long long>(runTimeLimit.count()));
            if (kill(-child, SIGKILL) != 0) {
                kill(child, SIGKILL);
            }
            while (waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
    if (WIFSIGNALED(waitStatus)) {
        return 128 + WTERMSIG(waitStatus);
    }
    return WEXITSTATUS(waitStatus);
}

#ifdef XYLOQ_WINE

// The probe built for Windows, under Wine. Wine gives every process an elevated token, so the
// loader ignores XR_RUNTIME_JSON and reads only the active runtime registered in HKLM, where the
// tests' fixture registers the simulated runtime. A run that needs no runtime, or another one,
// changes the registration for its duration; the Wine tests run one at a time.
constexpr bool runtimeChosenByEnvironment = false;
constexpr bool outputLostByWine = true; // see spawnCapturing
const char* const activeRuntimeKey = R"(HKLM\SOFTWARE\Khronos\OpenXR\1)";

// Wine's own messages stay out of the probe's streams.
const std::vector<std::string> platformEnvironment = {"WINEPREFIX=" XYLOQ_WINE_PREFIX,
                                                      "WINEDEBUG=-all"};

void changeRegistry(std::vector<std::string> words) {
    words.insert(words.begin(), {XYLOQ_WINE, "reg"});
    std::vector<char*> argv = pointersTo(words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    std::vector<std::string> environment = inheritedEnvironment({"WINE"});
    environment.insert(environment.end(), platformEnvironment.begin(), platformEnvironment.end());
    std::vector<char*> envp = pointersTo(environment);
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0 || waitForExit(child) != 0) {
        throw std::runtime_error("wine reg " + words[2] + " failed");
    }
}

void registerActiveRuntime(const fs::path& manifest) {
    std::string windowsPath = "Z:" + manifest.string();
    std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
    changeRegistry(
        {"add", activeRuntimeKey, "/v", "ActiveRuntime", "/t", "REG_SZ", "/d", windowsPath, "/f"});
}

class RuntimeRegistration {
  public:
    explicit RuntimeRegistration(const ProbeInvocation& invocation) {
        // Where the Linux runs name a manifest that does not exist, nothing is registered.
        if (invocation.missingManifest) {
            changeRegistry({"delete", activeRuntimeKey, "/v", "ActiveRuntime", "/f"});
            changed_ = true;
        } else if (!invocation.runtimeManifest.empty()) {
            registerActiveRuntime(invocation.runtimeManifest);
            changed_ = true;
        }
    }
    ~RuntimeRegistration() {
        if (!changed_) {
            return;
        }
        try {
            registerActiveRuntime(SIM_RUNTIME_MANIFEST);
        } catch (const std::exception& error) {
            // The runs that follow then fail, and this says why.
            std::fprintf(stderr, "cannot register the simulated runtime again: %s\n", error.what());
        }
    }
    RuntimeRegistration(const RuntimeRegistration&) = delete;
    RuntimeRegistration& operator=(const RuntimeRegistration&) = delete;

  private:
    bool changed_ = false;
};

// Windows writes text streams with "\r\n": compared as the lines they are.
std::string asLines(std::string text) {
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
        text.erase(at, 1);
        ++at;
    }
    return text;
}

#else

constexpr bool runtimeChosenByEnvironment = true; // XR_RUNTIME_JSON
constexpr bool outputLostByWine = false;
const std::vector<std::string> platformEnvironment;

struct RuntimeRegistration {
    explicit RuntimeRegistration(const ProbeInvocation&) {}
};

std::string asLines(std::string text) {
    return text;
}

#endif

// The test's own environment without anything that chooses a runtime, a layer, a locale or a
// Wine prefix, plus the simulated runtime's settings; a machine's registered runtime stays out of
// sight, and the probe runs under the C locale unless the invocation names another.
std::vector<std::string> probeEnvironment(const ProbeInvocation& invocation,
                                          const fs::path& scratch) {
    std::vector<std::string> environment;
    for (std::string& entry : inheritedEnvironment(
             {"XR_", "SIM_RUNTIME_", "XDG_CONFIG_", "LANG", "LC_", "LOCPATH=", "WINE"})) {
        if (!isSetBy(invocation, entry)) {
            environment.push_back(std::move(entry));
        }
    }
    if (runtimeChosenByEnvironment) {
        fs::path manifest = SIM_RUNTIME_MANIFEST;
        if (invocation.missingManifest) {
            manifest = scratch / "missing.json";
        } else if (!invocation.runtimeManifest.empty()) {
            manifest = invocation.runtimeManifest;
        }
        environment.push_back("XR_RUNTIME_JSON=" + manifest.string());
    }
    environment.push_back("SIM_RUNTIME_SCENARIO=" + (scratch / "scenario").string());
    environment.push_back("SIM_RUNTIME_TRACE=" + (scratch / "trace").string());
    environment.push_back("SIM_RUNTIME_LOG=" + (scratch / "runtime.log").string());
    // Unless the invocation points them at folders of its own, such as where it put a layer.
    for (const char* folders : {"XDG_CONFIG_HOME=", "XDG_CONFIG_DIRS="}) {
        if (!isSetBy(invocation, folders)) {
            environment.push_back(folders + (scratch / "config").string());
        }
    }
    if (!invocation.loaderDiagnostics) {
        environment.push_back("XR_LOADER_DEBUG=none");
    }
    environment.insert(environment.end(), platformEnvironment.begin(), platformEnvironment.end());
    if (invocation.watchAllocations) {
#ifndef PROBE_ALLOCATIONS_LIBRARY
        throw std::logic_error("the allocation counter is preloaded into Linux processes only");
#else
        environment.push_back(std::string("LD_PRELOAD=") + PROBE_ALLOCATIONS_LIBRARY + ":" +
                              PROBE_OWN_CALLS_LIBRARY);
        environment.push_back("PROBE_ALLOCATION_COUNT=" + (scratch / "allocations").string());
        environment.push_back("PROBE_OWN_CALLS=" + (scratch / "own-calls").string());
        environment.push_back("FAIL_PROBE_ALLOCATION=" +
                              std::to_string(invocation.failingAllocation));
#endif
    }
    for (const auto& [name, value] : invocation.environment) {
        environment.push_back(name + "=" + withScratch(value, scratch));
    }
    return environment;
}

// Everything written into the pipe until its last writer closes it, or into the terminal until
// its other side is closed and nothing more can come.
std::string readToEnd(int descriptor) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(descriptor, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            return text;
        }
    }
}

// The master side of a new pseudo-terminal in raw mode, so that "\n" arrives as written; its
// other side's path goes to `terminalPath`.
int openTerminal(std::string& terminalPath) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        throw std::runtime_error("cannot make a pseudo-terminal");
    }
    terminalPath = ptsname(master);
    const int reader = open(terminalPath.c_str(), O_RDWR | O_NOCTTY);
    termios settings{};
    if (reader < 0 || tcgetattr(reader, &settings) != 0) {
        throw std::runtime_error("cannot open the pseudo-terminal");
    }
    cfmakeraw(&settings);
    tcsetattr(reader, TCSANOW, &settings);
    close(reader);
    return master;
}

// posix_spawn rather than fork: it stays fast even from a large, sanitized test process.
int spawnProbe(const ProbeInvocation& invocation, const fs::path& scratch, const fs::path& outPath,
               const fs::path& errPath, std::string& pipeText) {
    std::vector<std::string> argumentTexts;
    for (const std::string& word : invocation.wrapper) {
        argumentTexts.push_back(withScratch(word, scratch));
    }
#ifdef XYLOQ_WINE
    argumentTexts.push_back(XYLOQ_WINE);
#endif
    argumentTexts.push_back(XYLOQ_PROBE_PATH);
    argumentTexts.insert(argumentTexts.end(), invocation.arguments.begin(),
                         invocation.arguments.end());
    std::vector<std::string> environmentTexts = probeEnvironment(invocation, scratch);
    std::vector<char*> argv = pointersTo(argumentTexts);
    std::vector<char*> envp = pointersTo(environmentTexts);

    // A terminal that passes every byte on as it is written, read once the probe has ended.
    int terminal = -1;
    std::string terminalPath;
    if (invocation.standardOutput == StandardOutput::Terminal) {
        terminal = openTerminal(terminalPath);
    }

    const bool piped = invocation.standardOutput == StandardOutput::BrokenPipe ||
                       invocation.standardOutput == StandardOutput::OneByteRead ||
                       invocation.standardOutput == StandardOutput::SharedPipe;
    int outputPipe[2] = {-1, -1};
    if (piped && pipe(outputPipe) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    if (invocation.standardOutput == StandardOutput::BrokenPipe) {
        // The reader is gone before the probe writes anything.
        close(outputPipe[0]);
        outputPipe[0] = -1;
    }
    int errorPipe[2] = {-1, -1};
    if (invocation.standardErrorBrokenPipe) {
        if (pipe(errorPipe) != 0) {
            throw std::runtime_error("cannot make a pipe");
        }
        close(errorPipe[0]);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (invocation.standardErrorClosed) {
        posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
    } else if (invocation.standardErrorFull) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/full", O_WRONLY, 0);
    } else if (invocation.standardErrorBrokenPipe) {
        posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, errorPipe[1]);
    } else if (invocation.standardOutput == StandardOutput::SharedPipe) {
        posix_spawn_file_actions_adddup2(&actions, outputPipe[1], STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    switch (invocation.standardOutput) {
    case StandardOutput::File:
        if (!invocation.earlierOutput.empty()) {
            writeFile(outPath, invocation.earlierOutput);
        }
        if (outPath == errPath) {
            posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
        } else {
            const int appendOrTruncate = invocation.earlierOutput.empty() ? O_TRUNC : O_APPEND;
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                             O_WRONLY | O_CREAT | appendOrTruncate, 0644);
        }
        break;
    case StandardOutput::Closed:
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
        break;
    case StandardOutput::Full:
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
        break;
    case StandardOutput::Terminal:
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, terminalPath.c_str(),
                                         O_WRONLY | O_NOCTTY, 0);
        break;
    case StandardOutput::BrokenPipe:
    case StandardOutput::OneByteRead:
    case StandardOutput::SharedPipe:
        posix_spawn_file_actions_adddup2(&actions, outputPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, outputPipe[1]);
        if (outputPipe[0] >= 0) {
            posix_spawn_file_actions_addclose(&actions, outputPipe[0]);
        }
        break;
    }
    // The probe must cope with a broken pipe on its own, not by inheriting our settings.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A group of its own, which a run that hangs is ended with.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t child = -1;
    const int spawned =
        posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (piped) {
        close(outputPipe[1]);
    }
    if (errorPipe[1] >= 0) {
        close(errorPipe[1]);
    }
    if (outputPipe[0] >= 0 && spawned == 0 &&
        invocation.standardOutput == StandardOutput::OneByteRead) {
        char byte = 0;
        ssize_t ignored = read(outputPipe[0], &byte, 1);
        (void)ignored;
        close(outputPipe[0]);
        outputPipe[0] = -1;
    }
    const int status = spawned == 0 ? waitForExit(child) : -1;
    // What the probe wrote stays in the pipe or the terminal until it has ended: its report is
    // far smaller than either holds.
    if (outputPipe[0] >= 0) {
        if (spawned == 0 && invocation.standardOutput == StandardOutput::SharedPipe) {
            pipeText = readToEnd(outputPipe[0]);
        }
        close(outputPipe[0]);
    }
    if (terminal >= 0) {
        pipeText = readToEnd(terminal);
        close(terminal);
    }
    if (spawned != 0) {
        throw std::runtime_error("cannot start the probe");
    }
    return status;
}

// Runs the probe once with its streams captured as the invocation says. Under Wine, now and then
// (once in CI, among thousands of runs on a busy machine; never when tried again by hand), a run
// comes back with its own status but without a byte of output, or with nothing but Wine's own
// word that it lost its server ("wine client error:..."). Every run of the probe writes a line at
// least, and never that one, so such a run is made once more; a probe that really writes nothing
// fails both.
int spawnCapturing(const ProbeInvocation& invocation, const fs::path& folder,
                   const fs::path& outPath, const fs::path& errPath, std::string& pipeText) {
    const int status = spawnProbe(invocation, folder, outPath, errPath, pipeText);
    const bool captured = invocation.standardOutput == StandardOutput::File ||
                          invocation.standardOutput == StandardOutput::SharedPipe;
    const std::string written = readFile(outPath) + readFile(errPath) + pipeText;
    const bool lost = written.empty() || written.rfind("wine client error:", 0) == 0;
    if (!outputLostByWine || !captured || !invocation.wrapper.empty() || !lost) {
        return status;
    }
    std::fprintf(stderr, "Wine lost the output of a run of the probe; running it again\n");
    for (const fs::path& file : {outPath, errPath, folder / "trace", folder / "runtime.log"}) {
        fs::remove(file);
    }
    return spawnProbe(invocation, folder, outPath, errPath, pipeText);
}

} // namespace

#ifdef XYLOQ_WINE
void changeWineRegistry(const std::vector<std::string>& words) {
    changeRegistry(words);
}
#endif

std::string asWritten(const std::string& text) {
#ifdef XYLOQ_WINE
    std::string written;
    for (const char c : text) {
        written += c == '\n' ? "\r\n" : std::string(1, c);
    }
    return written;
#else
    return text;
#endif
}

ProbeRun runProbeProcess(const ProbeInvocation& invocation) {
    ScratchFolder scratch;
    const fs::path& folder = scratch.path();
    fs::create_directory(folder / "config");
    writeFile(folder / "scenario", invocation.scenario);
    const RuntimeRegistration registration(invocation);

    ProbeRun run;
    std::string pipeText;
    run.status = spawnCapturing(invocation, folder, folder / "out", folder / "err", pipeText);
    if (invocation.standardOutput == StandardOutput::SharedPipe) {
        run.merged = asLines(pipeText);
    } else if (invocation.standardOutput == StandardOutput::Terminal) {
        run.standardOutput = pipeText;
    }
    if (invocation.standardOutput != StandardOutput::Terminal) {
        run.standardOutput = asLines(readFile(folder / "out"));
    }
    run.standardError = asLines(readFile(folder / "err"));
    run.trace = linesOf(readFile(folder / "trace"));
    if (invocation.watchAllocations) {
        std::istringstream counts(readFile(folder / "allocations"));
        counts >> run.probeAllocations >> run.probeBlocksAtExit;
        run.probeOwnCalls = linesOf(readFile(folder / "own-calls"));
    }
    run.wrapperLog = readFile(folder / "wrapper.log");
    run.runtimeLog = readFile(folder / "runtime.log");
    if (invocation.standardOutput == StandardOutput::File && invocation.wrapper.empty() &&
        !invocation.standardErrorClosed && !invocation.standardErrorBrokenPipe &&
        !invocation.standardErrorFull) {
        fs::remove(folder / "trace");
        run.mergedStatus =
            spawnCapturing(invocation, folder, folder / "merged", folder / "merged", pipeText);
        run.merged = asLines(readFile(folder / "merged"));
    }
    return run;
}
