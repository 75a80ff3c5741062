/*
 * Shortens text by replacing its middle with an ellipsis.
 */
#include "diagnostics/elide_text.h"

#include <algorithm>

namespace kalvoro {

QString elide_middle(const QString &text, qsizetype limit)
{
    if (text.size() <= limit) {
        return text;
    }
    const qsizetype keep = std::max<qsizetype>(limit - 1, 0);
    // The head gets the odd unit: limit 400 keeps 399, split into 200 and 199.
    qsizetype head = keep - keep / 2;
    qsizetype tail = keep / 2;
    if (head > 0 && text.at(head - 1).isHighSurrogate()) {
        --head;
    }
    if (tail > 0 && text.at(text.size() - tail).isLowSurrogate()) {
        --tail;
    }
    return text.first(head) + QChar(0x2026) + text.last(tail);
}

} // namespace kalvoro
