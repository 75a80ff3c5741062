// The Chromium "Bookmarks" reader on arbitrary bytes: it returns at most the
// three known roots, each a folder within the depth limit, or throws
// ImportError with a reason.

#include "fuzz_bookmarks.h"
#include "fuzz_check.h"
#include "import/bookmark_parsers.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

using namespace kalvoro;
using kalvoro::fuzz::check;
using kalvoro::fuzz::folder_depth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    try {
        const std::vector<BookmarkNode> roots = parse_chromium_bookmarks(bytes);
        check(roots.size() <= 3, "at most the bar, Other and Mobile");
        for (const BookmarkNode &root : roots) {
            check(root.folder, "every root is a folder");
            check(!root.title.trimmed().isEmpty(), "every root has a name");
            check(root.role != FolderRole::Plain, "every root has its role");
            check(folder_depth(root) <= MAX_FOLDER_DEPTH + 1, "folders stay within the depth limit");
        }
    } catch (const ImportError &e) {
        check(*e.what() != 0, "a refusal says why");
    }
    return 0;
}
