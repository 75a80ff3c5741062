#pragma once

// Browser profiles built by the tests themselves: a Chrome profile folder with
// "Bookmarks" and "Favicons", a Firefox profile with "profiles.ini",
// "places.sqlite" and "favicons.sqlite" written through Qt Sql, and exported
// HTML files. Shared by the import tests, the end-to-end test and the benchmark.

#include "import/bookmark_parsers.h"

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <stdexcept>
#include <utility>
#include <vector>

namespace kalvoro::fixture {

inline QByteArray png_icon(int size, QColor color)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline void put_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        throw std::runtime_error("fixture: cannot write " + path.toStdString());
    }
}

// Name and SHA-256 of every file below dir: proof that nothing there was written.
inline QMap<QString, QByteArray> folder_digest(const QString &dir)
{
    QMap<QString, QByteArray> out;
    QDir root(dir);
    const QStringList names = root.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        QFile f(root.filePath(name));
        f.open(QIODevice::ReadOnly);
        out.insert(name, QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256));
    }
    for (const QString &sub : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const auto inner = folder_digest(root.filePath(sub));
        for (auto it = inner.begin(); it != inner.end(); ++it) {
            out.insert(sub + u'/' + it.key(), it.value());
        }
    }
    return out;
}

// A connection to a new SQLite file, closed and removed with the object.
class SqlFile
{
public:
    // A new file in one transaction, or (create false) the file as it is, each
    // statement on its own.
    explicit SqlFile(const QString &path, bool create = true, const QString &options = {})
        : m_name(QStringLiteral("fixture_%1").arg(reinterpret_cast<quintptr>(this)))
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (create) {
            QFile::remove(path);
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
            db.setDatabaseName(path);
            db.setConnectOptions(options);
            if (!db.open()) {
                throw std::runtime_error("fixture: cannot open " + path.toStdString());
            }
        }
        if (create) {
            exec(QStringLiteral("BEGIN"));
            m_transaction = true;
        }
    }
    ~SqlFile()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            if (db.isOpen()) {
                if (m_transaction) {
                    QSqlQuery(db).exec(QStringLiteral("COMMIT"));
                }
                db.close();
            }
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    SqlFile(const SqlFile &) = delete;
    SqlFile &operator=(const SqlFile &) = delete;

    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

    void exec(const QString &sql, const QVariantList &values = {}) const
    {
        QSqlQuery q(db());
        q.prepare(sql);
        for (int i = 0; i < values.size(); ++i) {
            q.bindValue(i, values[i]);
        }
        if (!q.exec()) {
            throw std::runtime_error("fixture: " + sql.toStdString() + ": " +
                                     q.lastError().text().toStdString());
        }
    }

    // The first column of the first row, or an invalid value when the query fails.
    QVariant value(const QString &sql) const
    {
        QSqlQuery q(db());
        return q.exec(sql) && q.next() ? q.value(0) : QVariant();
    }

private:
    QString m_name;
    bool m_transaction = false;
};

// ---- Chrome

inline QJsonObject chrome_url(const QString &name, const QString &url)
{
    return {{QStringLiteral("type"), QStringLiteral("url")},
            {QStringLiteral("name"), name},
            {QStringLiteral("url"), url}};
}

inline QJsonObject chrome_folder(const QString &name, const QJsonArray &children)
{
    return {{QStringLiteral("type"), QStringLiteral("folder")},
            {QStringLiteral("name"), name},
            {QStringLiteral("children"), children}};
}

inline QByteArray chrome_bookmarks(const QJsonArray &bar, const QJsonArray &other = {},
                                   const QJsonArray &synced = {})
{
    const QJsonObject roots{
        {QStringLiteral("bookmark_bar"), chrome_folder(QStringLiteral("Bookmarks bar"), bar)},
        {QStringLiteral("other"), chrome_folder(QStringLiteral("Other bookmarks"), other)},
        {QStringLiteral("synced"), chrome_folder(QStringLiteral("Mobile bookmarks"), synced)}};
    return QJsonDocument(QJsonObject{{QStringLiteral("checksum"), QStringLiteral("0")},
                                     {QStringLiteral("roots"), roots},
                                     {QStringLiteral("version"), 1}})
        .toJson();
}

struct PageIcon
{
    QString page_url;
    int width = 0;
    QByteArray data;
};

// Chrome's "Favicons": one icon per page, each with its bitmaps.
inline void write_chrome_favicons(const QString &path, const std::vector<PageIcon> &icons)
{
    SqlFile db(path);
    db.exec(QStringLiteral("CREATE TABLE favicons(id INTEGER PRIMARY KEY, url LONGVARCHAR NOT NULL, "
                           "icon_type INTEGER DEFAULT 1)"));
    db.exec(QStringLiteral("CREATE TABLE favicon_bitmaps(id INTEGER PRIMARY KEY, icon_id INTEGER NOT NULL, "
                           "last_updated INTEGER DEFAULT 0, image_data BLOB, width INTEGER DEFAULT 0, "
                           "height INTEGER DEFAULT 0, last_requested INTEGER DEFAULT 0)"));
    db.exec(QStringLiteral("CREATE TABLE icon_mapping(id INTEGER PRIMARY KEY, page_url LONGVARCHAR NOT NULL, "
                           "icon_id INTEGER)"));
    qint64 id = 0;
    for (const PageIcon &icon : icons) {
        ++id;
        db.exec(QStringLiteral("INSERT INTO favicons(id, url) VALUES(?, ?)"),
                {id, icon.page_url + QStringLiteral("/favicon.ico")});
        db.exec(QStringLiteral(
                    "INSERT INTO favicon_bitmaps(icon_id, image_data, width, height) VALUES(?, ?, ?, ?)"),
                {id, icon.data, icon.width, icon.width});
        db.exec(QStringLiteral("INSERT INTO icon_mapping(page_url, icon_id) VALUES(?, ?)"),
                {icon.page_url, id});
    }
}

// ---- Firefox

// A profile below `root` (the folder of profiles.ini), built through Qt Sql.
class FirefoxProfile
{
public:
    static constexpr qint64 ROOT = 1, MENU = 2, TOOLBAR = 3, TAGS = 4, UNFILED = 5, MOBILE = 6;

    FirefoxProfile(const QString &root, const QString &relative_dir, const QString &name)
        : m_dir(QDir(root).filePath(relative_dir)),
          m_places(QDir(m_dir).filePath(QStringLiteral("places.sqlite"))),
          m_icons(QDir(m_dir).filePath(QStringLiteral("favicons.sqlite")))
    {
        put_file(
            QDir(root).filePath(QStringLiteral("profiles.ini")),
            QStringLiteral("[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=%1\nIsRelative=1\nPath=%2\n"
                           "Default=1\n")
                .arg(name, relative_dir)
                .toUtf8());
        m_places.exec(QStringLiteral("CREATE TABLE moz_places(id INTEGER PRIMARY KEY, url LONGVARCHAR, "
                                     "title LONGVARCHAR, guid TEXT)"));
        m_places.exec(
            QStringLiteral("CREATE TABLE moz_bookmarks(id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER, "
                           "parent INTEGER, position INTEGER, title LONGVARCHAR, guid TEXT)"));
        const std::pair<qint64, const char *> roots[] = {
            {MENU, "menu"}, {TOOLBAR, "toolbar"}, {TAGS, "tags"}, {UNFILED, "unfiled"}, {MOBILE, "mobile"}};
        m_places.exec(
            QStringLiteral("INSERT INTO moz_bookmarks VALUES(1, 2, NULL, 0, 0, '', 'root________')"));
        for (const auto &[id, title] : roots) {
            const QString guid = QString::fromLatin1(title).leftJustified(12, u'_');
            m_places.exec(QStringLiteral("INSERT INTO moz_bookmarks VALUES(?, 2, NULL, 1, ?, ?, ?)"),
                          {id, int(id - 2), QString::fromLatin1(title), guid});
        }
        m_next = 100;
        m_icons.exec(QStringLiteral("CREATE TABLE moz_icons(id INTEGER PRIMARY KEY, icon_url TEXT, "
                                    "fixed_icon_url_hash INTEGER, width INTEGER, root INTEGER DEFAULT 0, "
                                    "color INTEGER, expire_ms INTEGER, data BLOB)"));
        m_icons.exec(QStringLiteral("CREATE TABLE moz_pages_w_icons(id INTEGER PRIMARY KEY, page_url TEXT, "
                                    "page_url_hash INTEGER)"));
        m_icons.exec(QStringLiteral("CREATE TABLE moz_icons_to_pages(page_id INTEGER, icon_id INTEGER, "
                                    "expire_ms INTEGER)"));
    }

    QString dir() const { return m_dir; }

    qint64 folder(qint64 parent, const QString &title)
    {
        const qint64 id = m_next++;
        m_places.exec(QStringLiteral("INSERT INTO moz_bookmarks VALUES(?, 2, NULL, ?, ?, ?, ?)"),
                      {id, parent, m_position++, title, QStringLiteral("f%1").arg(id)});
        return id;
    }

    void bookmark(qint64 parent, const QString &title, const QString &url)
    {
        const qint64 id = m_next++;
        m_places.exec(QStringLiteral("INSERT INTO moz_places(id, url, title) VALUES(?, ?, ?)"),
                      {id, url, title});
        m_places.exec(QStringLiteral("INSERT INTO moz_bookmarks VALUES(?, 1, ?, ?, ?, ?, ?)"),
                      {id, id, parent, m_position++, title, QStringLiteral("b%1").arg(id)});
    }

    void separator(qint64 parent)
    {
        const qint64 id = m_next++;
        m_places.exec(QStringLiteral("INSERT INTO moz_bookmarks VALUES(?, 3, NULL, ?, ?, NULL, ?)"),
                      {id, parent, m_position++, QStringLiteral("s%1").arg(id)});
    }

    void page_icon(const QString &page_url, int width, const QByteArray &data)
    {
        const qint64 id = m_next++;
        m_icons.exec(QStringLiteral("INSERT INTO moz_icons(id, icon_url, width, data) VALUES(?, ?, ?, ?)"),
                     {id, page_url + QStringLiteral("/icon.png"), width, data});
        m_icons.exec(QStringLiteral("INSERT INTO moz_pages_w_icons(id, page_url) VALUES(?, ?)"),
                     {id, page_url});
        m_icons.exec(QStringLiteral("INSERT INTO moz_icons_to_pages(page_id, icon_id) VALUES(?, ?)"),
                     {id, id});
    }

    // An icon for the whole host ("/favicon.ico"), mapped to no page.
    void root_icon(const QString &origin, int width, const QByteArray &data)
    {
        m_icons.exec(
            QStringLiteral("INSERT INTO moz_icons(id, icon_url, width, root, data) VALUES(?, ?, ?, 1, ?)"),
            {m_next++, origin + QStringLiteral("/favicon.ico"), width, data});
    }

private:
    QString m_dir;
    SqlFile m_places;
    SqlFile m_icons;
    qint64 m_next = 100;
    int m_position = 0;
};

// ---- Exported HTML, as Chrome writes it.

inline QByteArray netscape_html(const QString &body)
{
    return (QStringLiteral(
                "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<!-- This is an automatically generated file.\n"
                "     It will be read and overwritten.\n     DO NOT EDIT! -->\n"
                "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
                "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n") +
            body + QStringLiteral("</DL><p>\n"))
        .toUtf8();
}

// "Folder[title,title,Sub[title]]" for a tree: compact enough to compare whole.
inline QString shape(const BookmarkNode &node)
{
    if (!node.folder) {
        return node.title;
    }
    QStringList parts;
    for (const BookmarkNode &child : node.children) {
        parts << shape(child);
    }
    return node.title + u'[' + parts.join(u',') + u']';
}

} // namespace kalvoro::fixture
