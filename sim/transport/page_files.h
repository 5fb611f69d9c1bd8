// The live page's files, built into botsim (sim/page, turned into a source
// file at build time by cmake/embed_files.cmake).
#pragma once

#include <cstddef>
#include <string_view>

struct PageFile {
    std::string_view path;  // "/page.js"; the page itself is "/index.html"
    std::string_view content;
};

extern const PageFile kPageFiles[];
extern const std::size_t kPageFileCount;
