#include "rules/generators.h"

#include "rules/catalog_table.h"
#include "rules/scenario_script.h"

#include <openxr/openxr_reflection.h>

#include <algorithm>
#include <limits>

namespace {

std::vector<XrResult> namedResults() {
#define XYLOQ_RESULT_VALUE(name, value) name,
    return {XR_LIST_ENUM_XrResult(XYLOQ_RESULT_VALUE)};
#undef XYLOQ_RESULT_VALUE
}

rc::Gen<XrResult> resultEdges() {
    return rc::gen::element(static_cast<XrResult>(std::numeric_limits<int32_t>::min()),
                            static_cast<XrResult>(std::numeric_limits<int32_t>::max()),
                            static_cast<XrResult>(-1), static_cast<XrResult>(1),
                            XR_RESULT_MAX_ENUM);
}

// Small values in small cases, which shrink well, and values of the whole range in any case.
rc::Gen<XrResult> anyInt32Result() {
    return rc::gen::map(rc::gen::oneOf(rc::gen::arbitrary<int32_t>(),
                                       rc::gen::resize(100, rc::gen::arbitrary<int32_t>())),
                        [](int32_t value) { return static_cast<XrResult>(value); });
}

// The names the catalog requires, and the one that the loader adds itself.
std::vector<std::string> knownExtensionNames() {
    std::vector<std::string> names = {"XR_EXT_debug_utils"};
    names.insert(names.end(), requiredExtensions().begin(), requiredExtensions().end());
    return names;
}

rc::Gen<std::string> knownName() {
    return rc::gen::elementOf(knownExtensionNames());
}

// Any bytes but NUL: a name of the field's length then fills it with no NUL to end it.
rc::Gen<std::string> bytesOfLength(std::size_t length) {
    return rc::gen::container<std::string>(
        length, rc::gen::map(rc::gen::arbitrary<char>(),
                             [](char byte) { return byte == '\0' ? 'x' : byte; }));
}

// A name changed in one way that makes it another name, or keeps it the same to the probe.
rc::Gen<std::string> relatedName(const std::string& name) {
    const auto anyPlace = anyIn<std::size_t>(0, name.size());
    return rc::gen::oneOf(
        rc::gen::just(name),
        // another letter case: one letter, or all of them
        rc::gen::map(anyPlace,
                     [name](std::size_t at) {
                         std::string changed = name;
                         changed[at] = static_cast<char>(changed[at] ^ 0x20);
                         return changed;
                     }),
        rc::gen::just([&name] {
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](char c) { return static_cast<char>(std::tolower(c)); });
            return lower;
        }()),
        // a prefix, down to nothing
        rc::gen::map(anyPlace, [name](std::size_t length) { return name.substr(0, length); }),
        // a longer name, by a byte or by many
        rc::gen::map(rc::gen::nonEmpty(rc::gen::string<std::string>()),
                     [name](const std::string& more) { return name + more; }),
        // one byte changed, to any other byte
        rc::gen::apply(
            [name](std::size_t at, char byte) {
                std::string changed = name;
                changed[at] = changed[at] == byte ? static_cast<char>(byte + 1) : byte;
                return changed;
            },
            anyPlace, rc::gen::arbitrary<char>()),
        // the name, its NUL, then other bytes: still the name
        rc::gen::map(rc::gen::nonEmpty(rc::gen::string<std::string>()),
                     [name](const std::string& after) { return name + '\0' + after; }),
        // the name, then bytes to the field's end with no NUL
        rc::gen::map(bytesOfLength(XR_MAX_EXTENSION_NAME_SIZE - name.size()),
                     [name](const std::string& rest) {
                         std::string filled = name + rest;
                         std::replace(filled.begin() + name.size(), filled.end(), '\0', 'x');
                         return filled;
                     }));
}

// None in most cases, so that the calls after them are reached; else fewer than `limit` events,
// each any of the generator's.
template <typename Event>
rc::Gen<std::vector<Event>> events(rc::Gen<Event> event, std::size_t limit) {
    const auto count = rc::gen::weightedOneOf<std::size_t>(
        {{3, rc::gen::just(std::size_t{0})}, {2, anyIn<std::size_t>(1, limit)}});
    return rc::gen::mapcat(count, [event](std::size_t events) {
        return rc::gen::container<std::vector<Event>>(events, event);
    });
}

// The n-th of `length` calls: any, or one of the first few dozen, which every full run makes.
rc::Gen<std::size_t> callIndex(std::size_t length) {
    return rc::gen::oneOf(anyIn<std::size_t>(0, length),
                          anyIn<std::size_t>(0, std::min<std::size_t>(length, 90)));
}

// Answers to `length` calls: values spread over the whole 64-bit range (the n-th is
// first + n * step, modulo 2^64), and now and then a call with another result than success, so
// that the calls after it are reached as often as it is.
rc::Gen<std::vector<Answer>> answers(std::size_t length) {
    using Event = std::pair<std::size_t, XrResult>;
    const auto event = rc::gen::pair(callIndex(length), anyResult());
    return rc::gen::apply(
        [length](uint64_t first, uint64_t step, const std::vector<Event>& events,
                 bool writesOnFailure) {
            std::vector<Answer> made;
            for (std::size_t n = 0; n < length; ++n) {
                made.push_back({XR_SUCCESS, first + n * step, writesOnFailure});
            }
            for (const auto& [at, result] : events) {
                made[at].result = result;
            }
            return made;
        },
        anyValue(), anyValue(), events(event, 3), rc::gen::arbitrary<bool>());
}

// Results of `length` calls that go on whatever they answer: any results, at any of them.
rc::Gen<std::vector<XrResult>> results(std::size_t length) {
    using Event = std::pair<std::size_t, XrResult>;
    const auto event = rc::gen::pair(callIndex(length), anyResult());
    return rc::gen::map(events(event, length + 1), [length](const std::vector<Event>& events) {
        std::vector<XrResult> made(length, XR_SUCCESS);
        for (const auto& [at, result] : events) {
            made[at] = result;
        }
        return made;
    });
}

// A handle that a successful create call returns: any value but the null handle.
rc::Gen<Answer> createAnswer() {
    return rc::gen::build<Answer>(
        rc::gen::set(&Answer::result, mostlySuccess()),
        rc::gen::set(&Answer::value,
                     rc::gen::suchThat(anyValue(), [](uint64_t value) { return value != 0; })),
        rc::gen::set(&Answer::writesOnFailure, rc::gen::arbitrary<bool>()));
}

rc::Gen<std::vector<std::string>> extensionRecords() {
    return rc::gen::weightedOneOf<std::vector<std::string>>(
        {{20, rc::gen::container<std::vector<std::string>>(extensionName())},
         // thousands of them
         {1, rc::gen::mapcat(anyIn<std::size_t>(1000, 4000), [](std::size_t count) {
              return rc::gen::container<std::vector<std::string>>(count, extensionName());
          })}});
}

} // namespace

rc::Gen<XrResult> anyResult() {
    return rc::gen::weightedOneOf<XrResult>(
        {{4, rc::gen::elementOf(namedResults())}, {2, anyInt32Result()}, {1, resultEdges()}});
}

rc::Gen<XrResult> mostlySuccess() {
    return rc::gen::weightedOneOf<XrResult>({{9, rc::gen::just(XR_SUCCESS)}, {1, anyResult()}});
}

rc::Gen<std::string> extensionName() {
    return rc::gen::weightedOneOf<std::string>(
        {{6, rc::gen::mapcat(knownName(), relatedName)},
         {1, rc::gen::string<std::string>()},
         {1, rc::gen::mapcat(
                 anyIn<std::size_t>(XR_MAX_EXTENSION_NAME_SIZE - 2, XR_MAX_EXTENSION_NAME_SIZE + 3),
                 bytesOfLength)}});
}

rc::Gen<std::string> nameBytes(std::size_t fieldSize) {
    return rc::gen::weightedOneOf<std::string>(
        {{4, rc::gen::string<std::string>()},
         {1, rc::gen::mapcat(anyIn<std::size_t>(fieldSize - 2, fieldSize + 3), bytesOfLength)},
         {1, rc::gen::elementOf(std::vector<std::string>{
                 "", " ", "Ünïcødé runtime ✓", "name\nwith a line end", std::string("a\0b", 3)})}});
}

rc::Gen<uint64_t> anyValue() {
    return rc::gen::weightedOneOf<uint64_t>(
        {{2, rc::gen::arbitrary<uint64_t>()},
         {2, rc::gen::resize(100, rc::gen::arbitrary<uint64_t>())},
         {1, rc::gen::element<uint64_t>(0, 1, 0xffffffff, 0x100000000, 0x7fffffffffffffff,
                                        0x8000000000000000, std::numeric_limits<uint64_t>::max())},
         {1, rc::gen::map(rc::gen::arbitrary<uint32_t>(),
                          [](uint32_t high) { return uint64_t{high} << 32; })}});
}

rc::Gen<std::vector<std::string>> commandLine() {
    const std::string option = "--headset-only";
    const auto form = rc::gen::elementOf(std::vector<std::string>{
        option, "--HEADSET-ONLY", "--Headset-only", "--headset", "--headset-onl", "-headset-only",
        "--headset-only=1", "--headset-only ", " --headset-only", "--headset-only\n", "", "-h",
        "--help", "--", "/headset-only", "/h", "/?", std::string("--headset-only\0x", 16)});
    // A form alone often enough that each of them meets every platform's driver a few times in
    // a run of it.
    return rc::gen::weightedOneOf<std::vector<std::string>>(
        {{3, rc::gen::just(std::vector<std::string>{})},
         {3, rc::gen::just(std::vector<std::string>{option})},
         {5, rc::gen::map(form, [](const std::string& one) { return std::vector{one}; })},
         {1, rc::gen::container<std::vector<std::string>>(
                 rc::gen::oneOf(form, rc::gen::string<std::string>()))}});
}

rc::Gen<RuntimeBehaviour> anyBehaviour() {
    // The count query usually says how many records the fill call writes; any count otherwise.
    const auto records = extensionRecords();
    return rc::gen::mapcat(records, [](const std::vector<std::string>& written) {
        const auto size = static_cast<uint32_t>(written.size());
        const auto count = rc::gen::weightedOneOf<uint32_t>({{8, rc::gen::just(size)},
                                                             {1, anyIn<uint32_t>(0, size + 40)},
                                                             {1, rc::gen::just(uint32_t{0})}});
        return rc::gen::build<RuntimeBehaviour>(
            rc::gen::set(&RuntimeBehaviour::arguments, commandLine()),
            rc::gen::set(&RuntimeBehaviour::countResult, mostlySuccess()),
            rc::gen::set(&RuntimeBehaviour::count, count),
            rc::gen::set(&RuntimeBehaviour::fillResult, mostlySuccess()),
            rc::gen::set(&RuntimeBehaviour::records, rc::gen::just(written)),
            rc::gen::set(&RuntimeBehaviour::countWrittenByFill,
                         rc::gen::oneOf(rc::gen::just(size), rc::gen::arbitrary<uint32_t>())),
            rc::gen::set(&RuntimeBehaviour::instance, createAnswer()),
            rc::gen::set(&RuntimeBehaviour::instancePropertiesResult, mostlySuccess()),
            rc::gen::set(&RuntimeBehaviour::runtimeName, nameBytes(XR_MAX_RUNTIME_NAME_SIZE)),
            rc::gen::set(&RuntimeBehaviour::runtimeVersion, anyValue()),
            rc::gen::set(&RuntimeBehaviour::system,
                         rc::gen::build<Answer>(
                             rc::gen::set(&Answer::result, anyResult()),
                             rc::gen::set(&Answer::value, anyValue()),
                             rc::gen::set(&Answer::writesOnFailure, rc::gen::arbitrary<bool>()))),
            rc::gen::set(&RuntimeBehaviour::systemPropertiesResult, mostlySuccess()),
            rc::gen::set(&RuntimeBehaviour::systemName, nameBytes(XR_MAX_SYSTEM_NAME_SIZE)),
            rc::gen::set(&RuntimeBehaviour::actionSet, createAnswer()),
            rc::gen::set(&RuntimeBehaviour::actions, answers(29)),
            rc::gen::set(&RuntimeBehaviour::paths, answers(349)),
            rc::gen::set(&RuntimeBehaviour::suggestions, results(17)),
            rc::gen::set(&RuntimeBehaviour::destroyActionSetResult, anyResult()),
            rc::gen::set(&RuntimeBehaviour::destroyInstanceResult, anyResult()));
    });
}

void showValue(const RuntimeBehaviour& behaviour, std::ostream& os) {
    os << "\n" << scenarioScript(behaviour);
}
