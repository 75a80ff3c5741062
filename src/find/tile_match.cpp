/*
 * Finds tiles by typed text through ranked substring tests on folded strings. The TileMatcher
 * constructor folds the name and the URL host of the tiles once; find folds the text, lets
 * match_rank test each entry and joins the rank groups into one list. The results are positions in
 * the list given to the constructor, so they lose their meaning when that list is reordered.
 */
#include "find/tile_match.h"

#include <QUrl>

#include <array>

namespace kalvoro {

QString fold_for_match(const QString &text)
{
    // Compatibility decomposition splits "é" into "e" and a combining mark, and
    // ligatures such as "ﬁ" into their letters.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        switch (c.category()) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            break;
        default:
            out.append(c);
        }
    }
    return out.toCaseFolded();
}

namespace {

bool word_starts_with(const QString &name, const QString &text)
{
    // The search starts at 1 because match_rank has already tested the start of the name. For
    // "ma", "my mail" matches at 3 after a space, while in "gmail" the "g" before the match rules
    // it out.
    for (qsizetype at = name.indexOf(text, 1); at > 0; at = name.indexOf(text, at + 1)) {
        const QChar before = name.at(at - 1);
        // A character outside the basic plane ends in a low surrogate, which does not count as a
        // letter by itself. It is treated as part of a word here.
        if (!before.isLetterOrNumber() && !before.isMark() && !before.isLowSurrogate()) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<MatchRank> match_rank(const QString &folded_name, const QString &folded_host,
                                    const QString &folded_text)
{
    if (folded_text.isEmpty()) {
        return std::nullopt;
    }
    if (folded_name.startsWith(folded_text)) {
        return MatchRank::NameStart;
    }
    if (word_starts_with(folded_name, folded_text)) {
        return MatchRank::WordStart;
    }
    if (folded_name.contains(folded_text)) {
        return MatchRank::NameContains;
    }
    if (folded_host.contains(folded_text)) {
        return MatchRank::HostContains;
    }
    return std::nullopt;
}

QString url_host(const QString &url)
{
    const QString host = QUrl(url, QUrl::TolerantMode).host();
    if (!host.isEmpty() || url.contains(QStringLiteral("://"))) {
        return host;
    }
    // "example.com/page" and "localhost:3000" name a host without a scheme.
    return QUrl(QStringLiteral("https://") + url, QUrl::TolerantMode).host();
}

TileMatcher::TileMatcher(const TileList &tiles)
{
    m_entries.reserve(tiles.size());
    for (const TilePtr &tile : tiles) {
        m_entries.push_back({fold_for_match(tile->name), fold_for_match(url_host(tile->url))});
    }
}

std::vector<int> TileMatcher::find(const QString &text) const
{
    const QString folded = fold_for_match(text);
    // One slot per MatchRank value, indexed by that value, so a new rank needs a larger array.
    std::array<std::vector<int>, 4> ranked;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (const auto rank = match_rank(m_entries[i].name, m_entries[i].host, folded)) {
            ranked[std::size_t(*rank)].push_back(int(i));
        }
    }
    std::vector<int> out;
    for (const std::vector<int> &group : ranked) {
        out.insert(out.end(), group.begin(), group.end());
    }
    return out;
}

} // namespace kalvoro
