/*
 * Fills the tiles of an import plan with icons taken from the browsers' own icon databases. For
 * one source at a time, the wanted page URLs and hosts are gathered, the database is scanned into
 * an index limited to them, and image bytes are fetched only for the few candidates a tile tries.
 * An accepted image is kept or converted as PNG and written under a name made from its host. The
 * map from host to written file is carried from source to source, so a host served once is not
 * looked up again.
 */
#include "import/browser_icons.h"

#include "config/icon_names.h"
#include "import/sqlite_snapshot.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kalvoro {

namespace {

// Enough tries to get past a broken icon, few enough to stay fast.
constexpr int MAX_DECODE_TRIES = 3;

const QByteArray PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);

// Reads a big-endian 32-bit number, the byte order of PNG headers. Nothing here checks the bounds:
// the caller must make sure that four bytes exist from that offset on, as icon_as_png does with
// its size test.
quint32 _be32(const QByteArray &data, qsizetype at)
{
    // The bytes must be unsigned: a signed char of 0x80 or more would widen to a negative number
    // and overwrite the higher bytes.
    const auto *p = reinterpret_cast<const uchar *>(data.constData() + at);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// Candidates by page URL and by host, restricted to what the plan asks for.
struct IconIndex
{
    QHash<QString, std::vector<IconCandidate>> by_page;
    QHash<QString, std::vector<IconCandidate>> by_host;
};

// Candidate queries must yield URL, id and width in this order, because _read_index reads the
// columns by position. The data query takes the id as its only bound value.
struct IconQueries
{
    QString candidates;      // page URL, id, width
    QString root_candidates; // icon URL, id, width of icons that stand for a whole host; may be empty
    QString data;            // the image of one id
};

IconQueries _queries(SourceKind kind)
{
    // The id is that of the bitmap row, not of the icon, so an icon stored in several sizes gives
    // one candidate for each size.
    if (kind == SourceKind::Chromium) {
        return {QStringLiteral("SELECT m.page_url, b.id, b.width FROM icon_mapping m "
                               "JOIN favicon_bitmaps b ON b.icon_id = m.icon_id"),
                QString(), QStringLiteral("SELECT image_data FROM favicon_bitmaps WHERE id = ?")};
    }
    return {QStringLiteral(
                "SELECT p.page_url, i.id, i.width FROM moz_pages_w_icons p "
                "JOIN moz_icons_to_pages ip ON ip.page_id = p.id JOIN moz_icons i ON i.id = ip.icon_id"),
            QStringLiteral("SELECT icon_url, id, width FROM moz_icons WHERE root = 1"),
            QStringLiteral("SELECT data FROM moz_icons WHERE id = ?")};
}

// Pass false for pages_too when the first column is an icon's URL rather than a page's; such rows
// may then match by host only.
void _read_index(SqliteSnapshot &snapshot, const QString &sql, const QSet<QString> &pages,
                 const QSet<QString> &hosts, IconIndex &index, bool pages_too)
{
    QSqlQuery query(snapshot.db());
    snapshot.exec(query, sql);
    while (snapshot.next(query)) {
        const int width = query.value(2).toInt();
        if (width < MIN_IMPORTED_ICON_PX) {
            continue;
        }
        const QString url = query.value(0).toString();
        const IconCandidate candidate{query.value(1).toLongLong(), width};
        if (pages_too && pages.contains(url)) {
            index.by_page[url].push_back(candidate);
        }
        // A row that matched a page is filed under its host as well, so that other tiles of the
        // host can fall back on it.
        const QString host = guess_domain(url);
        if (hosts.contains(host)) {
            index.by_host[host].push_back(candidate);
        }
    }
}

// Tries the ranked candidates until one gives a usable PNG. The data_query must already be
// prepared; it is bound and run again for each candidate.
std::optional<PngIcon> _load(SqliteSnapshot &snapshot, QSqlQuery &data_query,
                             const std::vector<IconCandidate> &candidates)
{
    int tries = 0;
    for (const IconCandidate &candidate : rank_icon_candidates(candidates)) {
        if (++tries > MAX_DECODE_TRIES) {
            break;
        }
        data_query.bindValue(0, candidate.id);
        if (!data_query.exec() || !data_query.next()) {
            // A failed fetch may also come from a spent budget, so that is checked before moving
            // on to the next candidate.
            snapshot.check_budget();
            continue;
        }
        const QByteArray data = data_query.value(0).toByteArray();
        data_query.finish();
        if (std::optional<PngIcon> icon = icon_as_png(data)) {
            return icon;
        }
    }
    return std::nullopt;
}

// Written beside the target and renamed into place, as the favicon fetcher does,
// but without waiting for the disk after each of thousands of files: a lost icon
// after a power cut costs a letter icon, never a broken file. The temporary name
// carries the process id, so two running imports never share one.
bool _write(const QString &path, const QByteArray &bytes)
{
    const QString part = path + QStringLiteral(".part%1").arg(QCoreApplication::applicationPid());
    QFile file(part);
    // The flush belongs to the test: writes are buffered, so a full disk may show only there.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
        !file.flush()) {
        file.remove();
        return false;
    }
    file.close();
    // Unlike QFile::rename, this replaces an existing target, and with an error code it reports
    // failure instead of throwing.
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(part.toStdU16String()),
                            std::filesystem::path(path.toStdU16String()), error);
    if (error) {
        QFile::remove(part);
    }
    return !error;
}

// An ImportError leaves this function for attach_browser_icons. Tiles served before it keep their
// icons and stay counted, since plan, written and attached are changed in place.
void _attach_for_source(ImportPlan &plan, std::size_t source_index, const LoadedSource &source,
                        const QString &icon_dir, const ReadLimits &limits, QHash<QString, QString> &written,
                        int &attached)
{
    QSet<QString> pages;
    QSet<QString> hosts;
    for (const PlannedTile &planned : plan.tiles) {
        if (planned.source == source_index) {
            pages.insert(planned.tile.url);
            hosts.insert(guess_domain(planned.tile.url));
        }
    }
    if (pages.isEmpty()) {
        return;
    }

    SqliteSnapshot snapshot(source.source.favicons_path, ReadBudget(limits));
    if (source.source.kind == SourceKind::Chromium) {
        snapshot.require_tables({"icon_mapping", "favicon_bitmaps"});
    } else {
        snapshot.require_tables({"moz_pages_w_icons", "moz_icons_to_pages", "moz_icons"});
    }
    const IconQueries sql = _queries(source.source.kind);
    IconIndex index;
    _read_index(snapshot, sql.candidates, pages, hosts, index, true);
    if (!sql.root_candidates.isEmpty()) {
        // Older profiles lack the column; their page icons still serve.
        try {
            _read_index(snapshot, sql.root_candidates, pages, hosts, index, false);
        } catch (const ImportError &) {
            // The catch above would also swallow a spent budget, so it is checked again here.
            snapshot.check_budget();
        }
    }

    QSqlQuery data_query(snapshot.db());
    data_query.prepare(sql.data);
    // After one failure, later tiles of the same host are skipped for this source, which avoids
    // decoding the same bad images again.
    QSet<QString> failed_hosts;
    for (PlannedTile &planned : plan.tiles) {
        if (planned.source != source_index) {
            continue;
        }
        const QString host = guess_domain(planned.tile.url);
        // The first tile served decides for its host: tiles for two pages of one site share a
        // single file.
        if (const auto it = written.constFind(host); it != written.constEnd()) {
            planned.tile.icon = *it;
            ++attached;
            continue;
        }
        if (failed_hosts.contains(host)) {
            continue;
        }
        std::optional<PngIcon> icon;
        if (const auto it = index.by_page.constFind(planned.tile.url); it != index.by_page.constEnd()) {
            icon = _load(snapshot, data_query, *it);
        }
        if (!icon) {
            if (const auto it = index.by_host.constFind(host); it != index.by_host.constEnd()) {
                icon = _load(snapshot, data_query, *it);
            }
        }
        // Without an icon the width is 0 and the path goes unused, because the next test stops at
        // the missing icon.
        const QString path = QDir(icon_dir).filePath(favicon_file_name(host, icon ? icon->width : 0));
        if (!icon || !_write(path, icon->png)) {
            failed_hosts.insert(host);
            continue;
        }
        written.insert(host, path);
        planned.tile.icon = path;
        ++attached;
    }
}

} // namespace

std::vector<IconCandidate> rank_icon_candidates(std::vector<IconCandidate> candidates)
{
    std::erase_if(candidates, [](const IconCandidate &c) { return c.width < MIN_IMPORTED_ICON_PX; });
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const IconCandidate &a, const IconCandidate &b) {
                         // Widths 16, 32, 64, 96 and 256 come out as 96, 256, 64, 32: the 16 is
                         // dropped, 96 and 256 reach the preferred 72 and rise, the rest fall.
                         // Equal widths keep their database order.
                         const bool a_big = a.width >= PREFERRED_IMPORTED_ICON_PX;
                         const bool b_big = b.width >= PREFERRED_IMPORTED_ICON_PX;
                         if (a_big != b_big) {
                             return a_big;
                         }
                         return a_big ? a.width < b.width : a.width > b.width;
                     });
    return candidates;
}

std::optional<PngIcon> icon_as_png(const QByteArray &data)
{
    // A PNG is kept byte for byte once its header is sound; decoding every
    // icon would cost more than the rest of the import.
    if (data.startsWith(PNG_SIGNATURE) && data.size() >= 33 && data.mid(12, 4) == "IHDR") {
        // The signature takes 8 bytes, the chunk length and type 4 each, so width starts at 16 and
        // height at 20. With 13 bytes of header data and a 4-byte checksum, the chunk ends at 33.
        const quint32 width = _be32(data, 16);
        const quint32 height = _be32(data, 20);
        if (width < MIN_IMPORTED_ICON_PX || height < MIN_IMPORTED_ICON_PX || width > 4096 || height > 4096) {
            return std::nullopt;
        }
        return PngIcon{data, int(width)};
    }
    // Data in another format that Qt can read is decoded and encoded again as PNG.
    QImage image = QImage::fromData(data);
    if (image.isNull() || image.width() < MIN_IMPORTED_ICON_PX || image.height() < MIN_IMPORTED_ICON_PX) {
        return std::nullopt;
    }
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
        return std::nullopt;
    }
    return PngIcon{png, image.width()};
}

int attach_browser_icons(ImportPlan &plan, const std::vector<LoadedSource> &sources, const QString &icon_dir,
                         const ReadLimits &limits)
{
    int attached = 0;
    QHash<QString, QString> written; // host -> icon file of this import
    // The position s must be the index that PlannedTile::source holds, so skipped sources still
    // take up a number.
    for (std::size_t s = 0; s < sources.size(); ++s) {
        const LoadedSource &source = sources[s];
        if (source.source.favicons_path.isEmpty() || !source.error.isEmpty()) {
            continue;
        }
        try {
            _attach_for_source(plan, s, source, icon_dir, limits, written, attached);
        } catch (const ImportError &) {
            // Icons are a nicety: the tiles keep their letter icons.
        }
    }
    plan.counts.icons = attached;
    return attached;
}

} // namespace kalvoro
