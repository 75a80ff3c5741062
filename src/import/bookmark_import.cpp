/*
 * Turns loaded bookmark trees into a plan of new tabs and tiles, leaving the configuration as it
 * is. apply_default_checks marks folders, and plan_import later reads those marks, so changes made
 * to them in between decide what is imported. ReadBudget serves the reading before that: it turns
 * a cancel, too many rows or a passed deadline into a reason to stop.
 */
#include "import/bookmark_import.h"

#include "base/url_split.h"
#include "config/icon_names.h"

#include <QSet>

namespace kalvoro {

namespace {

const QString FALLBACK_TAB_NAME = QStringLiteral("Bookmarks");

// A check covers just the bookmarks directly inside a folder, so subfolders are visited even when
// their parent is unchecked. The collected pointers refer into the source tree, which must stay
// unchanged while they are used.
void _collect(const BookmarkNode &folder, std::vector<const BookmarkNode *> &out)
{
    for (const BookmarkNode &child : folder.children) {
        if (child.folder) {
            _collect(child, out);
        } else if (folder.checked) {
            out.push_back(&child);
        }
    }
}

// Returns whether the subtree holds an importable bookmark, whatever `allowed` is. A folder whose
// links all sit in subfolders is therefore checked as well.
bool _set_checks(BookmarkNode &node, bool allowed)
{
    bool holds = false;
    for (BookmarkNode &child : node.children) {
        if (child.folder) {
            // The recursive call stands first because || would skip it once holds is true, leaving
            // later subfolders with their old checks.
            holds = _set_checks(child, allowed) || holds;
        } else if (is_importable_url(child.url)) {
            holds = true;
        }
    }
    node.checked = allowed && holds;
    return holds;
}

} // namespace

ReadBudget::ReadBudget(ReadLimits limits)
    : m_limits(std::move(limits)), m_deadline(std::chrono::steady_clock::now() + m_limits.time)
{}

QString ReadBudget::stop_reason(qint64 rows_read) const
{
    if (cancelled()) {
        return QStringLiteral("reading cancelled");
    }
    // A count equal to the limit still passes.
    if (rows_read > m_limits.rows) {
        return QStringLiteral("more than %1 rows, not read").arg(m_limits.rows);
    }
    if (std::chrono::steady_clock::now() >= m_deadline) {
        return QStringLiteral("took longer than %1 s, not read")
            .arg(std::chrono::duration<double>(m_limits.time).count());
    }
    return {};
}

void ReadBudget::check(qint64 rows_read) const
{
    const QString reason = stop_reason(rows_read);
    if (!reason.isEmpty()) {
        throw ImportError(reason.toStdString());
    }
}

bool any_folder_checked(const BookmarkNode &folder)
{
    if (folder.checked) {
        return true;
    }
    for (const BookmarkNode &child : folder.children) {
        if (child.folder && any_folder_checked(child)) {
            return true;
        }
    }
    return false;
}

bool is_importable_url(const QString &url)
{
    const std::optional<SplitUrl> parts = split_url(url);
    if (!parts || !parts->has_authority || (parts->scheme != u"http" && parts->scheme != u"https")) {
        return false;
    }
    const QStringView host_port = authority_host_port(parts->authority);
    return !host_port.isEmpty() && !host_port.startsWith(u':');
}

// Checks play no part here: unchecked folders are counted too.
int count_importable(const BookmarkNode &node)
{
    if (!node.folder) {
        return is_importable_url(node.url) ? 1 : 0;
    }
    int n = 0;
    for (const BookmarkNode &child : node.children) {
        n += count_importable(child);
    }
    return n;
}

int count_importable(const LoadedSource &source)
{
    int n = 0;
    for (const BookmarkNode &root : source.roots) {
        n += count_importable(root);
    }
    return n;
}

void apply_default_checks(LoadedSource &source)
{
    for (BookmarkNode &root : source.roots) {
        _set_checks(root, root.role != FolderRole::Other && root.role != FolderRole::Mobile);
    }
}

QString clean_imported_name(const QString &name)
{
    QString out;
    out.reserve(name.size());
    bool space = false;
    for (const QChar c : name) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            // A gap is only remembered and is written before the next kept character, so gaps at
            // either end vanish: "  a \t b " becomes "a b".
            space = !out.isEmpty();
            continue;
        }
        if (space) {
            out += u' ';
            space = false;
        }
        out += c;
    }
    if (out.size() > MAX_IMPORTED_NAME_CHARS) {
        // One place is kept for the ellipsis: a name of 130 is cut to 119 and ends at 120, or less
        // when the cut falls after a space or inside a pair.
        qsizetype cut = MAX_IMPORTED_NAME_CHARS - 1;
        // Never split a surrogate pair.
        if (out.at(cut - 1).isHighSurrogate()) {
            --cut;
        }
        out = out.left(cut).trimmed() + u'…';
    }
    return out;
}

QString unique_tab_name(const QString &base, const QStringList &taken)
{
    if (!taken.contains(base)) {
        return base;
    }
    // Ends because `taken` is finite. With "News" and "News (2)" taken, the result is "News (3)".
    for (int n = 2;; ++n) {
        const QString name = QStringLiteral("%1 (%2)").arg(base).arg(n);
        if (!taken.contains(name)) {
            return name;
        }
    }
}

ImportPlan plan_import(const LauncherConfig &cfg, const std::vector<LoadedSource> &sources)
{
    ImportPlan plan;
    // Grows across all sources, so the first source to bring a URL keeps it. URLs are compared as
    // trimmed text: two that differ by a final slash are both imported.
    QSet<QString> known;
    known.reserve(qsizetype(cfg.tiles.size()));
    for (const TilePtr &tile : cfg.tiles) {
        if (tile) {
            known.insert(tile->url.trimmed());
        }
    }
    QStringList taken = cfg.tabs;

    std::vector<const BookmarkNode *> bookmarks;
    for (std::size_t s = 0; s < sources.size(); ++s) {
        const LoadedSource &source = sources[s];
        if (!source.error.isEmpty()) {
            continue;
        }
        bool used = false;
        for (const BookmarkNode &root : source.roots) {
            if (!root.folder || !any_folder_checked(root)) {
                continue;
            }
            // Set before the bookmarks are filtered, so a source that brings nothing but
            // duplicates still counts as used.
            used = true;
            bookmarks.clear();
            _collect(root, bookmarks);
            QString tab;
            for (const BookmarkNode *bookmark : bookmarks) {
                const QString url = bookmark->url.trimmed();
                if (!is_importable_url(url)) {
                    ++plan.counts.skipped_schemes;
                    continue;
                }
                if (known.contains(url)) {
                    ++plan.counts.duplicates;
                    continue;
                }
                known.insert(url);
                // The tab is named at the first new bookmark, so a folder without one leaves no
                // empty tab. Adding the name to `taken` makes a second "Bookmarks bar" become
                // "Bookmarks bar (2)".
                if (tab.isEmpty()) {
                    QString base = clean_imported_name(root.title);
                    tab = unique_tab_name(base.isEmpty() ? FALLBACK_TAB_NAME : base, taken);
                    taken.append(tab);
                    plan.new_tabs.append(tab);
                }
                Tile tile;
                tile.name = clean_imported_name(bookmark->title);
                if (tile.name.isEmpty()) {
                    tile.name = clean_imported_name(guess_domain(url));
                }
                tile.url = url;
                tile.tab = tab;
                // The index counts failed sources too, so it stays valid for the caller's list.
                plan.tiles.push_back({std::move(tile), s});
            }
        }
        if (used) {
            ++plan.counts.sources;
        }
    }
    plan.counts.tabs = int(plan.new_tabs.size());
    plan.counts.tiles = int(plan.tiles.size());
    return plan;
}

} // namespace kalvoro
