// The interaction-profile catalog as its published tables state it, read from the golden file
// that the catalog's own test compares the code with.
#pragma once

#include <string>
#include <vector>

struct CatalogBinding {
    int slot;
    std::string path;
};

struct CatalogEntry {
    std::string profilePath;
    std::string requiredExtension; // empty for the profiles of the core specification
    std::vector<CatalogBinding> bindings;
};

// The 17 entries in catalog order, read once from the golden file.
const std::vector<CatalogEntry>& catalogTable();

// The extensions that the entries require, each once, in catalog order.
const std::vector<std::string>& requiredExtensions();
