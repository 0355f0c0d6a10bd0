// The documentation names OpenXR results as "<number> (<name>)", and every such pair must be the
// one that the OpenXR headers of the build define: the man page and the README can then never
// drift from the standard.

#include <openxr/openxr.h>
#include <openxr/openxr_reflection.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

#define XYLOQ_RESULT_VALUE(name, value) {#name, value},
const std::map<std::string, long long> resultValues = {XR_LIST_ENUM_XrResult(XYLOQ_RESULT_VALUE)};
#undef XYLOQ_RESULT_VALUE

// The document's text as a reader sees it: roff's minus and no-hyphenation escapes undone.
std::string readAsRendered(const char* fileName) {
    std::ifstream file(fileName);
    EXPECT_TRUE(file.is_open()) << fileName;
    std::ostringstream text;
    text << file.rdbuf();
    std::string rendered = std::regex_replace(text.str(), std::regex(R"(\\-)"), "-");
    return std::regex_replace(rendered, std::regex(R"(\\%)"), "");
}

bool isResultName(const std::string& name) {
    return resultValues.count(name) > 0 || name.rfind("XR_ERROR_", 0) == 0;
}

// Checks every pair, and that no result is named without its number; returns the names paired.
std::vector<std::string> checkResultPairs(const char* fileName) {
    SCOPED_TRACE(fileName);
    const std::string text = readAsRendered(fileName);
    const std::regex pair(R"((-?\d+) \((XR_[A-Z0-9_]+)\))");
    const std::regex token(R"(XR_[A-Za-z0-9_]+)");

    std::vector<std::string> paired;
    std::vector<std::size_t> pairedNameOffsets;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), pair);
         match != std::sregex_iterator(); ++match) {
        const std::string number = (*match)[1], name = (*match)[2];
        const auto known = resultValues.find(name);
        if (known == resultValues.end()) {
            ADD_FAILURE() << name << " is not an OpenXR result";
            continue;
        }
        EXPECT_EQ(number, std::to_string(known->second)) << name;
        paired.push_back(name);
        pairedNameOffsets.push_back(static_cast<std::size_t>(match->position(2)));
    }
    for (auto match = std::sregex_iterator(text.begin(), text.end(), token);
         match != std::sregex_iterator(); ++match) {
        const auto offset = static_cast<std::size_t>(match->position());
        if (isResultName(match->str()) &&
            std::find(pairedNameOffsets.begin(), pairedNameOffsets.end(), offset) ==
                pairedNameOffsets.end()) {
            ADD_FAILURE() << match->str() << " is named without its number, as \"-N (NAME)\"";
        }
    }
    return paired;
}

TEST(ResultNames, ManPagePairsEachNumberWithItsName) {
    const std::vector<std::string> paired = checkResultPairs(MAN_PAGE_FILE);
    // Every failure that the OpenXR standard lists for the probe's calls is explained.
    for (const char* expected : {
             "XR_ERROR_VALIDATION_FAILURE",
             "XR_ERROR_RUNTIME_FAILURE",
             "XR_ERROR_OUT_OF_MEMORY",
             "XR_ERROR_API_VERSION_UNSUPPORTED",
             "XR_ERROR_INITIALIZATION_FAILED",
             "XR_ERROR_FUNCTION_UNSUPPORTED",
             "XR_ERROR_EXTENSION_NOT_PRESENT",
             "XR_ERROR_LIMIT_REACHED",
             "XR_ERROR_SIZE_INSUFFICIENT",
             "XR_ERROR_HANDLE_INVALID",
             "XR_ERROR_INSTANCE_LOST",
             "XR_ERROR_SYSTEM_INVALID",
             "XR_ERROR_PATH_INVALID",
             "XR_ERROR_PATH_COUNT_EXCEEDED",
             "XR_ERROR_PATH_FORMAT_INVALID",
             "XR_ERROR_PATH_UNSUPPORTED",
             "XR_ERROR_FORM_FACTOR_UNSUPPORTED",
             "XR_ERROR_FORM_FACTOR_UNAVAILABLE",
             "XR_ERROR_API_LAYER_NOT_PRESENT",
             "XR_ERROR_NAME_DUPLICATED",
             "XR_ERROR_NAME_INVALID",
             "XR_ERROR_LOCALIZED_NAME_DUPLICATED",
             "XR_ERROR_LOCALIZED_NAME_INVALID",
             "XR_ERROR_RUNTIME_UNAVAILABLE",
         }) {
        EXPECT_NE(std::find(paired.begin(), paired.end(), expected), paired.end())
            << expected << " is not explained";
    }
}

TEST(ResultNames, ReadmePairsEachNumberWithItsName) {
    EXPECT_FALSE(checkResultPairs(README_FILE).empty());
}

} // namespace
