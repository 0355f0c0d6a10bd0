// The end-to-end tests also test the Windows build, under Wine, the portable Linux download, and
// the probe built for other architectures. What cannot apply there, by a part of the test's full
// name, with the reason: one list for every platform.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

inline const std::vector<std::pair<std::string, std::string>> notApplicable = {
#ifdef XYLOQ_UNDER_WINE
    {"_under_grouping_locale", "LANG, LC_ALL and LOCPATH choose glibc's locales, not Windows'"},
    {"_under_missing_locale", "LANG, LC_ALL and LOCPATH choose glibc's locales, not Windows'"},
    {"StandardStreams.ClosedDescriptorsLeaveTheStatusAlone",
     "a Windows program never starts without its standard handles as a Linux process can start "
     "without descriptors 1 and 2; under Wine, its own files then take them"},
    {"OutOfMemory.", "the allocation counter is preloaded with LD_PRELOAD into a Linux process"},
#endif
#ifdef XYLOQ_PORTABLE_DOWNLOAD
    {"OutOfMemory.", "libstdc++ is linked into the portable executable: a preloaded library cannot "
                     "take the place of its operator new"},
#endif
#ifdef XYLOQ_CROSS_BUILT
    {"Memcheck.", "valgrind checks programs of the build machine's own architecture; this build "
                  "runs through qemu-user, or as i386 beside amd64"},
#endif
};

// Why the running test does not apply here; empty when it does.
inline std::string whyNotApplicable() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    for (const auto& [part, reason] : notApplicable) {
        if (name.find(part) != std::string::npos) {
            return reason;
        }
    }
    return "";
}

#define SKIP_WHERE_NOT_APPLICABLE()                                                                \
    if (const std::string reason = whyNotApplicable(); !reason.empty()) {                          \
        GTEST_SKIP() << reason;                                                                    \
    }
