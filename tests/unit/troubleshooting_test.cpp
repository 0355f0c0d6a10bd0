// The troubleshooting section on API layers, in the README, the man page and the Windows
// README.txt, tells users which variables to set and which registry keys to look in. Every such
// name must be one that the end-to-end tests use, so that what a user is told to try is what the
// tests have tried: a variable or key that no test sets cannot be named there.

#include "e2e/probe_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file.is_open()) << path;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// A plain-text heading is a line underlined with dashes.
bool isUnderlinedHeading(const std::vector<std::string>& lines, std::size_t at) {
    return at + 1 < lines.size() && !lines[at + 1].empty() &&
           lines[at + 1].find_first_not_of('-') == std::string::npos;
}

// The lines from the section's heading to the next heading of the same document.
std::string sectionOf(const std::string& text, const std::string& heading) {
    const std::vector<std::string> lines = linesOf(text);
    std::string section;
    bool inside = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line == heading) {
            inside = true;
            continue;
        }
        const bool nextHeading = startsWith(line, "#") || startsWith(line, ".SH ") ||
                                 (isUnderlinedHeading(lines, i) && i > 0 && lines[i - 1].empty());
        if (inside && nextHeading) {
            break;
        }
        if (inside) {
            section += line + "\n";
        }
    }
    return section;
}

// roff's escapes undone: backslash, minus, no-hyphenation.
std::string asRendered(std::string text) {
    text = std::regex_replace(text, std::regex(R"(\\e)"), "\\");
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    return std::regex_replace(text, std::regex(R"(\\%)"), "");
}

struct Document {
    const char* file;
    std::string heading;
    bool windowsOnly;
};

const Document documents[] = {
    {README_FILE, "### When an API layer may be why", false},
    {MAN_PAGE_FILE, ".SH TROUBLESHOOTING", false},
    {WINDOWS_README_FILE, "When an API layer may be why", true},
};

std::string troubleshootingOf(const Document& document) {
    return asRendered(sectionOf(readText(document.file), document.heading));
}

// The texts of every string literal of the end-to-end tests, plain and raw, escapes undone.
std::vector<std::string> testLiterals() {
    std::vector<std::string> literals;
    const std::regex plain(R"re("((?:[^"\\\n]|\\.)*)")re");
    const std::regex raw(R"re(R"\(([^)]*)\)")re");
    for (const auto& entry : std::filesystem::directory_iterator(E2E_TEST_DIR)) {
        const std::string source = readText(entry.path());
        for (const std::regex* kind : {&raw, &plain}) {
            for (auto match = std::sregex_iterator(source.begin(), source.end(), *kind);
                 match != std::sregex_iterator(); ++match) {
                literals.push_back(
                    std::regex_replace((*match)[1].str(), std::regex(R"(\\\\)"), "\\"));
            }
        }
    }
    return literals;
}

bool usedByTests(const std::string& name, const std::vector<std::string>& literals) {
    const std::regex whole(
        "(^|[^A-Za-z0-9_])" +
        std::regex_replace(name, std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)") +
        "($|[^A-Za-z0-9_])");
    for (const std::string& literal : literals) {
        if (std::regex_search(literal, whole)) {
            return true;
        }
    }
    return false;
}

// Variable names: upper-case words with an underscore; layer names: XR_APILAYER_ and the rest.
// Results (checked by the result-name test) and the registry's hives (checked with their keys)
// are not variables.
std::set<std::string> variablesIn(const std::string& section) {
    std::set<std::string> names;
    const std::regex word(R"([A-Za-z0-9_]+)");
    const std::regex variable(R"([A-Z][A-Z0-9]*_[A-Z0-9_]+)");
    for (auto match = std::sregex_iterator(section.begin(), section.end(), word);
         match != std::sregex_iterator(); ++match) {
        const std::string name = match->str();
        if (startsWith(name, "XR_ERROR_") || startsWith(name, "HKEY_")) {
            continue;
        }
        if (std::regex_match(name, variable) || startsWith(name, "XR_APILAYER_")) {
            names.insert(name);
        }
    }
    return names;
}

// Registry keys, with their hive as `reg` spells it (HKLM, HKCU).
std::set<std::string> registryKeysIn(const std::string& section) {
    std::set<std::string> keys;
    const std::regex key(R"(HKEY_(LOCAL_MACHINE|CURRENT_USER)((\\[A-Za-z0-9_]+)+))");
    for (auto match = std::sregex_iterator(section.begin(), section.end(), key);
         match != std::sregex_iterator(); ++match) {
        keys.insert(((*match)[1] == "LOCAL_MACHINE" ? "HKLM" : "HKCU") + (*match)[2].str());
    }
    return keys;
}

TEST(Troubleshooting, NamesOnlyWhatTheTestsExercise) {
    const std::vector<std::string> literals = testLiterals();
    ASSERT_FALSE(literals.empty());
    for (const Document& document : documents) {
        SCOPED_TRACE(document.file);
        const std::string section = troubleshootingOf(document);
        ASSERT_NE(section, "") << "no section " << document.heading;
        for (const std::string& name : variablesIn(section)) {
            EXPECT_TRUE(usedByTests(name, literals)) << name << " is set by no test";
        }
        for (const std::string& key : registryKeysIn(section)) {
            EXPECT_TRUE(usedByTests(key, literals)) << key << " is written by no test";
        }
    }
}

// What the section must tell, on every platform it covers.
TEST(Troubleshooting, TellsWhatToTryOnEachPlatform) {
    const std::vector<std::string> everywhere = {
        "XR_LOADER_DEBUG=info",
        "disable_environment",
        "XR_ENABLE_API_LAYERS=XR_APILAYER_LUNARG_core_validation",
        R"(HKEY_LOCAL_MACHINE\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Implicit)",
        R"(HKEY_CURRENT_USER\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Implicit)",
        R"(HKEY_LOCAL_MACHINE\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Explicit)",
        R"(HKEY_CURRENT_USER\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Explicit)",
    };
    const std::vector<std::string> onLinux = {"implicit.d", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS",
                                              "XDG_DATA_HOME"};
    for (const Document& document : documents) {
        SCOPED_TRACE(document.file);
        // Lines joined, as a reader reads a paragraph.
        const std::string section =
            std::regex_replace(troubleshootingOf(document), std::regex(R"(\s+)"), " ");
        for (const std::vector<std::string>* told : {&everywhere, &onLinux}) {
            if (told == &onLinux && document.windowsOnly) {
                continue;
            }
            for (const std::string& text : *told) {
                EXPECT_NE(section.find(text), std::string::npos) << text;
            }
        }
    }
}

} // namespace
