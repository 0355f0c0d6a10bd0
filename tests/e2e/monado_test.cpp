// The probe against a runtime that someone else wrote: Monado with its simulated headset, found
// as the machine's registered active runtime by the installed loader. What the report must say is
// learnt from the runtime by this test's own OpenXR client, never from the probe; nothing is
// pinned that a new Monado release may change without any fault of the probe.

#include "bindings/profile_catalog.h"
#include "e2e/probe_process.h"
#include "e2e/validation_layer.h"

#include <gtest/gtest.h>
#include <openxr/openxr.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr char registeredRuntime[] = "/etc/xdg/openxr/1/active_runtime.json";

// The last `count` lines of the text, with their line ends.
std::string lastLines(const std::string& text, std::size_t count) {
    std::size_t start = text.size();
    std::size_t lineEnds = 0;
    while (start > 0) {
        if (text[start - 1] == '\n' && lineEnds++ == count) {
            break;
        }
        --start;
    }
    return text.substr(start);
}

// monado-service with its simulated headset and no compositor, in a runtime folder of its own,
// started for one group of runs. It is stopped as a person stops it, with "q" on its standard
// input; it is killed if it does not go, and also when the test process dies before stopping it.
class MonadoService {
  public:
    MonadoService() {
        std::string pattern = (fs::temp_directory_path() / "xyloq-monado-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            problem_ = "cannot make a runtime folder";
            return;
        }
        folder_ = pattern;
        const fs::path control = folder_ / "control";
        if (mkfifo(control.c_str(), 0600) != 0) {
            problem_ = "cannot make the control FIFO";
            return;
        }
        // Read and write: opening does not wait for a reader, and the service never sees an end.
        control_ = open(control.c_str(), O_RDWR | O_CLOEXEC);
        const int log = open(logPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (control_ < 0 || log < 0) {
            problem_ = "cannot open the control FIFO or the log";
            return;
        }
        const pid_t parent = getpid();
        service_ = fork();
        if (service_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) {
                _exit(127);
            }
            dup2(control_, STDIN_FILENO);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
            setenv("SIMULATED_ENABLE", "1", 1);
            setenv("XRT_COMPOSITOR_NULL", "1", 1);
            setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.json", 1);
            execlp("monado-service", "monado-service", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(log);
        if (service_ < 0) {
            problem_ = "cannot start monado-service";
            return;
        }
        waitUntilReady();
    }

    ~MonadoService() {
        stop();
        if (control_ >= 0) {
            close(control_);
        }
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    MonadoService(const MonadoService&) = delete;
    MonadoService& operator=(const MonadoService&) = delete;

    // Empty when the service is up, else what went wrong and the tail of its log.
    const std::string& problem() const { return problem_; }

    // What a client needs to reach the service.
    std::vector<std::pair<std::string, std::string>> clientEnvironment() const {
        return {{"XDG_RUNTIME_DIR", folder_.string()}, {"OXR_NO_PRINTING_STDERR", "1"}};
    }

    bool socketExists() const { return fs::exists(folder_ / "monado_comp_ipc"); }

    // "q", then up to five seconds to go; returns whether it went of its own accord.
    bool stop() {
        if (service_ <= 0) {
            return true;
        }
        const bool clean = write(control_, "q\n", 2) == 2 && exited(5s);
        if (!clean) {
            kill(service_, SIGKILL);
            waitpid(service_, nullptr, 0);
            service_ = -1;
        }
        return clean;
    }

  private:
    fs::path logPath() const { return folder_ / "service.log"; }

    // Reaps the service if it ends within the time given; it is then gone for good.
    bool exited(std::chrono::milliseconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (waitpid(service_, nullptr, WNOHANG) != service_) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        service_ = -1;
        return true;
    }

    // Up within 0.7 to 2.6 s as a rule; fifteen before giving up.
    void waitUntilReady() {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (!socketExists()) {
            if (exited(0ms) || std::chrono::steady_clock::now() > deadline) {
                problem_ = "monado-service did not come up; the end of its log:\n" +
                           lastLines(readFile(logPath()), 20);
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    fs::path folder_;
    int control_ = -1;
    pid_t service_ = -1;
    std::string problem_;
};

// What the runtime says of itself to an ordinary OpenXR client.
struct RuntimeFacts {
    std::vector<std::string> extensions;
    std::string runtimeName;
    XrVersion runtimeVersion = 0;
    std::string systemName;
};

// An OpenXR structure filled with zeros, its type set.
template <typename Structure> Structure zeroed(XrStructureType type) {
    Structure structure{};
    structure.type = type;
    return structure;
}

void askRuntime(const MonadoService& service, RuntimeFacts& facts) {
    setenv("XR_RUNTIME_JSON", registeredRuntime, 1);
    for (const auto& [name, value] : service.clientEnvironment()) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    uint32_t count = 0;
    ASSERT_EQ(xrEnumerateInstanceExtensionProperties(nullptr, 0, &count, nullptr), XR_SUCCESS);
    std::vector<XrExtensionProperties> properties(
        count, zeroed<XrExtensionProperties>(XR_TYPE_EXTENSION_PROPERTIES));
    ASSERT_EQ(xrEnumerateInstanceExtensionProperties(nullptr, count, &count, properties.data()),
              XR_SUCCESS);
    for (const XrExtensionProperties& offered : properties) {
        facts.extensions.emplace_back(offered.extensionName);
    }

    auto createInfo = zeroed<XrInstanceCreateInfo>(XR_TYPE_INSTANCE_CREATE_INFO);
    std::strcpy(createInfo.applicationInfo.applicationName, "XYLOQ test client");
    createInfo.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    XrInstance instance = XR_NULL_HANDLE;
    ASSERT_EQ(xrCreateInstance(&createInfo, &instance), XR_SUCCESS);
    auto instanceProperties = zeroed<XrInstanceProperties>(XR_TYPE_INSTANCE_PROPERTIES);
    EXPECT_EQ(xrGetInstanceProperties(instance, &instanceProperties), XR_SUCCESS);
    facts.runtimeName = instanceProperties.runtimeName;
    facts.runtimeVersion = instanceProperties.runtimeVersion;
    auto getInfo = zeroed<XrSystemGetInfo>(XR_TYPE_SYSTEM_GET_INFO);
    getInfo.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    XrSystemId system = XR_NULL_SYSTEM_ID;
    EXPECT_EQ(xrGetSystem(instance, &getInfo, &system), XR_SUCCESS);
    auto systemProperties = zeroed<XrSystemProperties>(XR_TYPE_SYSTEM_PROPERTIES);
    EXPECT_EQ(xrGetSystemProperties(instance, system, &systemProperties), XR_SUCCESS);
    facts.systemName = systemProperties.systemName;
    xrDestroyInstance(instance);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The catalog's profiles that this runtime can be asked about: those of the core specification
// and those whose extension it offers, in catalog order.
std::vector<std::string> probedProfiles(const RuntimeFacts& facts) {
    std::vector<std::string> paths;
    for (const ControllerProfile& profile : profileCatalog()) {
        const std::string extension = profile.requiredExtension;
        if (extension.empty() || std::find(facts.extensions.begin(), facts.extensions.end(),
                                           extension) != facts.extensions.end()) {
            paths.emplace_back(profile.profilePath);
        }
    }
    return paths;
}

// The profile lines: one per probed profile, in order, each "PATH result=N"; the summary line
// counts those with a result of zero or more.
void expectProfileLines(const std::vector<std::string>& lines, const RuntimeFacts& facts) {
    const std::vector<std::string> expectedPaths = probedProfiles(facts);
    ASSERT_EQ(lines.size(), expectedPaths.size() + 1);
    unsigned accepted = 0;
    for (std::size_t i = 0; i < expectedPaths.size(); ++i) {
        const std::string prefix = expectedPaths[i] + " result=";
        ASSERT_EQ(lines[i].rfind(prefix, 0), 0u) << lines[i];
        const std::string number = lines[i].substr(prefix.size());
        std::size_t parsed = 0;
        const int result = std::stoi(number, &parsed);
        EXPECT_EQ(parsed, number.size()) << lines[i];
        EXPECT_EQ(std::to_string(result), number) << lines[i];
        accepted += result >= 0;
    }
    EXPECT_EQ(lines.back(), "Accepted profiles=" + std::to_string(accepted) +
                                "; binding probe only, no session or stereo validation");
}

ProbeInvocation monadoRun(const MonadoService& service, std::vector<std::string> arguments) {
    ProbeInvocation invocation;
    invocation.runtimeManifest = registeredRuntime;
    invocation.arguments = std::move(arguments);
    invocation.environment = service.clientEnvironment();
    return invocation;
}

TEST(Monado, ReportsItsRuntimeHeadsetAndProfiles) {
    MonadoService service;
    ASSERT_TRUE(service.problem().empty()) << service.problem();
    RuntimeFacts facts;
    ASSERT_NO_FATAL_FAILURE(askRuntime(service, facts));
    ASSERT_FALSE(facts.runtimeName.empty());
    const std::vector<std::string> expectedStart = {
        "Runtime: " + facts.runtimeName + " version=" + std::to_string(facts.runtimeVersion),
        "Headset discovery result=0", "Headset: " + facts.systemName};

    struct Case {
        std::vector<std::string> arguments;
        bool coreValidation;
    };
    const Case cases[] = {
        {{}, false},
        {{"--headset-only"}, false},
        {{}, true},
        {{"--headset-only"}, true},
    };
    for (const Case& c : cases) {
        ProbeInvocation invocation = monadoRun(service, c.arguments);
        if (c.coreValidation) {
            invocation.environment.emplace_back("XR_ENABLE_API_LAYERS",
                                                "XR_APILAYER_LUNARG_core_validation");
        }
        const ProbeRun run = runProbeProcess(invocation);
        SCOPED_TRACE(testing::PrintToString(c.arguments) +
                     (c.coreValidation ? " under core validation" : ""));
        EXPECT_EQ(run.status, 0) << run.standardError;
        // The layer's own start and end messages aside, its output is the report; an error or a
        // warning of the layer would be a line that no report has.
        const std::vector<std::string> lines = linesOf(withoutLayerDebugLines(run.standardOutput));
        ASSERT_GE(lines.size(), expectedStart.size()) << run.standardOutput;
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), expectedStart);
        if (c.arguments.empty()) {
            expectProfileLines(std::vector<std::string>(lines.begin() + 3, lines.end()), facts);
        } else {
            EXPECT_EQ(lines.size(), expectedStart.size()) << run.standardOutput;
        }
        if (c.coreValidation) {
            EXPECT_NE(run.standardError.find("Core Validation"), std::string::npos)
                << "the layer was not loaded";
            EXPECT_EQ(run.standardError.find("VALID"), std::string::npos) << run.standardError;
        } else {
            EXPECT_EQ(run.standardError, "");
        }
    }
    EXPECT_TRUE(service.stop()) << "monado-service did not stop on q";
    EXPECT_FALSE(service.socketExists());
}

// Without its service Monado cannot make an instance: the probe ends on its failure line, after
// whatever the runtime's client library and the loader wrote, and says nothing on standard output.
TEST(Monado, StoppedServiceEndsTheRunWithTheFailureLine) {
    MonadoService service;
    ASSERT_TRUE(service.problem().empty()) << service.problem();
    ASSERT_TRUE(service.stop()) << "monado-service did not stop on q";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"--headset-only"}}) {
        ProbeInvocation invocation = monadoRun(service, arguments);
        invocation.loaderDiagnostics = true;
        const ProbeRun run = runProbeProcess(invocation);
        SCOPED_TRACE(testing::PrintToString(arguments));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.standardOutput, "");
        const std::vector<std::string> errorLines = linesOf(run.standardError);
        ASSERT_FALSE(errorLines.empty());
        const std::string prefix = "Probe failed OpenXR=-";
        const std::string& last = errorLines.back();
        ASSERT_EQ(last.rfind(prefix, 0), 0u) << run.standardError;
        EXPECT_EQ(last.find_first_not_of("0123456789", prefix.size()), std::string::npos) << last;
        EXPECT_EQ(run.standardError.back(), '\n');
        // On a shared stream too, the failure line is the last.
        EXPECT_EQ(lastLines(run.merged, 1), last + "\n");
        EXPECT_EQ(run.mergedStatus, 1);
    }
}

} // namespace
