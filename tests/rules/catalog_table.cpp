/*
 * Parses a text table into catalog entries and derives the extensions they require. Each accessor
 * builds its vector on first use and then returns the same one; the extension list pulls in the
 * table itself, so either may be called first.
 */
#include "rules/catalog_table.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace {

std::vector<CatalogEntry> readCatalogTable(const char* fileName) {
    std::ifstream file(fileName);
    if (!file) {
        throw std::runtime_error(std::string("cannot read ") + fileName);
    }
    std::vector<std::pair<CatalogEntry, std::string>> entries; // with the name of its list
    std::map<std::string, std::vector<CatalogBinding>> lists;
    std::string currentList;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "profile") {
            std::string position, path, extension, family, flag, list;
            words >> position >> path >> extension >> family >> flag >> list;
            // Bindings stay empty until the whole file is read, since the list may stand further
            // down. Order comes from the lines, not the position field.
            entries.push_back({{path, extension == "-" ? "" : extension, {}}, list});
        } else if (first == "list") {
            words >> currentList;
        } else {
            std::string path;
            words >> path;
            // After "list a", the line "2 /x" adds slot 2 with path /x to list a.
            lists[currentList].push_back({std::stoi(first), path});
        }
    }
    std::vector<CatalogEntry> table;
    for (auto& [entry, list] : entries) {
        // Copied, so profiles can share a list; at() throws for a name without binding lines.
        entry.bindings = lists.at(list);
        table.push_back(entry);
    }
    return table;
}

} // namespace

const std::vector<CatalogEntry>& catalogTable() {
    static const std::vector<CatalogEntry> table = readCatalogTable(CATALOG_GOLDEN_FILE);
    return table;
}

const std::vector<std::string>& requiredExtensions() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> required;
        for (const CatalogEntry& entry : catalogTable()) {
            // The linear search keeps the order of first appearance.
            if (!entry.requiredExtension.empty() &&
                std::find(required.begin(), required.end(), entry.requiredExtension) ==
                    required.end()) {
                required.push_back(entry.requiredExtension);
            }
        }
        return required;
    }();
    return names;
}
