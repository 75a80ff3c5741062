// Firefox's profiles.ini reader on arbitrary bytes: one profile per
// [Profile…] section at most, each value one trimmed line.

#include "fuzz_check.h"
#include "import/browser_sources.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

using namespace kalvoro;
using kalvoro::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::vector<IniProfile> profiles = parse_profiles_ini(bytes);
    // Counts the marker anywhere and in any case, so this is an upper bound and not the exact
    // number of sections: "[Profile0]" and "[profile1]" give 2, and so would a marker in the
    // middle of a line.
    const qsizetype sections = QString::fromUtf8(bytes).count(QLatin1String("[Profile"), Qt::CaseInsensitive);
    check(qsizetype(profiles.size()) <= sections, "no profile without its section");
    for (const IniProfile &p : profiles) {
        for (const QString &value : {p.name, p.path}) {
            check(!value.contains(u'\n'), "a value is one line", value);
            // Trimming leaves inner line breaks alone, so "a\nb" would pass this check and needs
            // the one above.
            check(value == value.trimmed(), "a value is trimmed", value);
        }
    }
    return 0;
}
