// The exported-HTML reader on arbitrary bytes: it returns folders or throws
// ImportError, never nests deeper than the limit, and its entity decoder looks
// at no more than a name's length past each "&", at no character twice, and
// never makes a text longer.
// scripts/fuzz gives each input a time budget, so a parser that turns
// quadratic fails the run.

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

    const QString text = QString::fromUtf8(bytes);
    qsizetype examined = 0;
    const QString decoded = decode_html_entities(text, &examined);
    check(examined <= (MAX_ENTITY_NAME_CHARS + 1) * text.count(u'&'), "the decoder looks only a name ahead",
          bytes.left(200).toStdString());
    check(examined <= text.size(), "the decoder looks at no character twice", bytes.left(200).toStdString());
    check(decoded.size() <= text.size(), "decoding never makes a text longer", bytes.left(200).toStdString());

    try {
        for (const BookmarkNode &root : parse_netscape_bookmarks(bytes)) {
            check(root.folder, "every top-level node is a folder");
            check(folder_depth(root) <= MAX_FOLDER_DEPTH + 1, "folders stay within the depth limit");
        }
    } catch (const ImportError &e) {
        check(*e.what() != 0, "a refusal says why");
    }
    return 0;
}
