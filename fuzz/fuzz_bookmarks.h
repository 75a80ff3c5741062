#pragma once

// What the bookmark readers' fuzz targets check of a tree they returned.

#include "import/bookmark_parsers.h"

#include <algorithm>

namespace kalvoro::fuzz {

// Levels of folders in node, itself included.
inline int folder_depth(const BookmarkNode &node)
{
    int deepest = 0;
    for (const BookmarkNode &child : node.children) {
        if (child.folder) {
            deepest = std::max(deepest, folder_depth(child));
        }
    }
    return deepest + 1;
}

} // namespace kalvoro::fuzz
