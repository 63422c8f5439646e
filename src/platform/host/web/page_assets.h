// The station's web page as it is built into the program: each file of web/page/ with its
// name and content type (the table is generated from that folder at build time).
#pragma once

#include <cstddef>
#include <string_view>

namespace host::web {

struct PageAsset {
    const char *name; // "index.html", "page.js", ...; nullptr ends the table
    const char *content_type;
    const unsigned char *bytes;
    std::size_t size;
};

// The table, ended by an entry whose name is nullptr.
const PageAsset *page_assets();

// The asset of that name, nullptr when the page has none.
inline const PageAsset *page_asset(std::string_view name) {
    for (const PageAsset *a = page_assets(); a->name; ++a)
        if (name == a->name) return a;
    return nullptr;
}

} // namespace host::web
