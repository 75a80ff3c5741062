#include "import/bookmark_parsers.h"

#include "import/sqlite_snapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QVariant>

#include <utility>

namespace kalvoro {

namespace {

std::string _text(const QString &s)
{
    return s.toStdString();
}

[[noreturn]] void _too_deep()
{
    throw ImportError(
        _text(QStringLiteral("folders nested deeper than %1 levels, not read").arg(MAX_FOLDER_DEPTH)));
}

// ---- Chromium

BookmarkNode _chromium_node(const QJsonObject &object, int depth)
{
    BookmarkNode node;
    node.title = object.value(QLatin1String("name")).toString();
    const QString type = object.value(QLatin1String("type")).toString();
    const QJsonValue children = object.value(QLatin1String("children"));
    if (type == u"folder" || (type.isEmpty() && children.isArray())) {
        if (depth > MAX_FOLDER_DEPTH) {
            _too_deep();
        }
        node.folder = true;
        for (const QJsonValue &child : children.toArray()) {
            if (child.isObject()) {
                node.children.push_back(_chromium_node(child.toObject(), depth + 1));
            }
        }
    } else {
        node.url = object.value(QLatin1String("url")).toString();
    }
    return node;
}

// ---- Netscape bookmark HTML

QString _decode_entities(QStringView text)
{
    if (!text.contains(u'&')) {
        return text.toString();
    }
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'&') {
            out += text[i];
            continue;
        }
        const qsizetype end = text.indexOf(u';', i + 1);
        if (end < 0 || end - i > 10) {
            out += text[i];
            continue;
        }
        const QStringView name = text.mid(i + 1, end - i - 1);
        QString replacement;
        if (name == u"amp") {
            replacement = QStringLiteral("&");
        } else if (name == u"lt") {
            replacement = QStringLiteral("<");
        } else if (name == u"gt") {
            replacement = QStringLiteral(">");
        } else if (name == u"quot") {
            replacement = QStringLiteral("\"");
        } else if (name == u"apos") {
            replacement = QStringLiteral("'");
        } else if (name == u"nbsp") {
            replacement = QStringLiteral(" ");
        } else if (name.startsWith(u'#')) {
            bool ok = false;
            const uint code = name.size() > 1 && (name[1] == u'x' || name[1] == u'X')
                                  ? name.mid(2).toUInt(&ok, 16)
                                  : name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
                const char32_t c = code;
                replacement = QString::fromUcs4(&c, 1);
            }
        }
        if (replacement.isNull()) {
            out += text[i];
            continue;
        }
        out += replacement;
        i = end;
    }
    return out;
}

struct HtmlTag
{
    QString name;                       // upper case, "/DL" for a closing tag
    QHash<QString, QString> attributes; // keys upper case
    qsizetype end = 0;                  // just past ">"
};

// The tag starting at text[at] == '<'.
HtmlTag _read_tag(QStringView text, qsizetype at)
{
    HtmlTag tag;
    qsizetype i = at + 1;
    const qsizetype n = text.size();
    const auto name_end = [&](qsizetype j) {
        while (j < n && !text[j].isSpace() && text[j] != u'>' && text[j] != u'=') {
            ++j;
        }
        return j;
    };
    qsizetype j = name_end(i);
    tag.name = text.mid(i, j - i).toString().toUpper();
    i = j;
    while (i < n && text[i] != u'>') {
        if (text[i].isSpace() || text[i] == u'/') {
            ++i;
            continue;
        }
        j = name_end(i);
        if (j == i) {
            ++i;
            continue;
        }
        const QString key = text.mid(i, j - i).toString().toUpper();
        i = j;
        QString value;
        if (i < n && text[i] == u'=') {
            ++i;
            if (i < n && (text[i] == u'"' || text[i] == u'\'')) {
                const QChar quote = text[i];
                qsizetype close = text.indexOf(quote, i + 1);
                if (close < 0) {
                    close = n;
                }
                value = _decode_entities(text.mid(i + 1, close - i - 1));
                i = close + 1;
            } else {
                j = i;
                while (j < n && !text[j].isSpace() && text[j] != u'>') {
                    ++j;
                }
                value = _decode_entities(text.mid(i, j - i));
                i = j;
            }
        }
        tag.attributes.insert(key, value);
    }
    tag.end = qMin(i + 1, n);
    return tag;
}

// The text up to the next tag, entities decoded.
QString _text_until_tag(QStringView text, qsizetype &at)
{
    qsizetype end = text.indexOf(u'<', at);
    if (end < 0) {
        end = text.size();
    }
    const QString out = _decode_entities(text.mid(at, end - at));
    at = end;
    return out;
}

bool _is_true(const HtmlTag &tag, const QString &key)
{
    return tag.attributes.value(key).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

FolderRole _html_folder_role(const HtmlTag &tag, const QString &title)
{
    if (_is_true(tag, QStringLiteral("PERSONAL_TOOLBAR_FOLDER"))) {
        return FolderRole::Bar;
    }
    if (_is_true(tag, QStringLiteral("UNFILED_BOOKMARKS_FOLDER")) ||
        title.compare(QLatin1String("Other bookmarks"), Qt::CaseInsensitive) == 0) {
        return FolderRole::Other;
    }
    if (title.compare(QLatin1String("Mobile bookmarks"), Qt::CaseInsensitive) == 0) {
        return FolderRole::Mobile;
    }
    return FolderRole::Plain;
}

// ---- Firefox

struct PlacesRow
{
    qint64 id = 0;
    int type = 0;
    QString title;
    QString url;
};

void _places_children(BookmarkNode &folder, qint64 id, const QHash<qint64, std::vector<PlacesRow>> &by_parent,
                      int depth)
{
    if (depth > MAX_FOLDER_DEPTH) {
        _too_deep();
    }
    const auto it = by_parent.constFind(id);
    if (it == by_parent.constEnd()) {
        return;
    }
    for (const PlacesRow &row : *it) {
        if (row.type == 2) {
            BookmarkNode child;
            child.folder = true;
            child.title = row.title;
            _places_children(child, row.id, by_parent, depth + 1);
            folder.children.push_back(std::move(child));
        } else if (row.type == 1) {
            BookmarkNode child;
            child.title = row.title;
            child.url = row.url;
            folder.children.push_back(std::move(child));
        }
    }
}

} // namespace

QByteArray read_bounded_file(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw ImportError(_text(QStringLiteral("%1: cannot be read (%2)").arg(shown, file.errorString())));
    }
    if (file.size() > MAX_IMPORT_FILE_BYTES) {
        throw ImportError(_text(QStringLiteral("%1: larger than %2 MB, not read")
                                    .arg(shown)
                                    .arg(MAX_IMPORT_FILE_BYTES / (1024 * 1024))));
    }
    // Read one byte past the limit: a file may grow after its size was asked.
    QByteArray data = file.read(MAX_IMPORT_FILE_BYTES + 1);
    if (data.size() > MAX_IMPORT_FILE_BYTES) {
        throw ImportError(_text(QStringLiteral("%1: larger than %2 MB, not read")
                                    .arg(shown)
                                    .arg(MAX_IMPORT_FILE_BYTES / (1024 * 1024))));
    }
    if (file.error() != QFileDevice::NoError) {
        throw ImportError(_text(QStringLiteral("%1: cannot be read (%2)").arg(shown, file.errorString())));
    }
    return data;
}

std::vector<BookmarkNode> parse_chromium_bookmarks(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        throw ImportError(_text(
            QStringLiteral("not valid JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset)));
    }
    const QJsonValue roots = doc.object().value(QLatin1String("roots"));
    if (!doc.isObject() || !roots.isObject()) {
        throw ImportError("not a Chromium bookmark file (no \"roots\")");
    }
    const QJsonObject root_object = roots.toObject();
    const std::pair<const char *, FolderRole> known[] = {
        {"bookmark_bar", FolderRole::Bar}, {"other", FolderRole::Other}, {"synced", FolderRole::Mobile}};
    const QString fallback_names[] = {QStringLiteral("Bookmarks bar"), QStringLiteral("Other bookmarks"),
                                      QStringLiteral("Mobile bookmarks")};
    std::vector<BookmarkNode> out;
    for (int i = 0; i < 3; ++i) {
        const QJsonValue value = root_object.value(QLatin1String(known[i].first));
        if (!value.isObject()) {
            continue;
        }
        BookmarkNode node = _chromium_node(value.toObject(), 1);
        node.folder = true;
        node.role = known[i].second;
        if (node.title.trimmed().isEmpty()) {
            node.title = fallback_names[i];
        }
        out.push_back(std::move(node));
    }
    return out;
}

std::vector<BookmarkNode> parse_netscape_bookmarks(const QByteArray &html)
{
    const QString text = QString::fromUtf8(html);
    const QStringView view(text);
    const bool has_header = text.contains(QLatin1String("NETSCAPE-Bookmark-file"), Qt::CaseInsensitive);

    BookmarkNode top;
    top.folder = true;
    QString heading;
    std::vector<BookmarkNode *> stack{&top};
    BookmarkNode *pending = nullptr; // the folder whose <DL> comes next
    bool seen_list = false;

    qsizetype at = view.indexOf(u'<');
    while (at >= 0 && at < view.size()) {
        if (view.mid(at, 4) == u"<!--") {
            const qsizetype close = view.indexOf(u"-->", at + 4);
            at = close < 0 ? -1 : view.indexOf(u'<', close + 3);
            continue;
        }
        HtmlTag tag = _read_tag(view, at);
        qsizetype next = tag.end;
        if (tag.name == u"DL") {
            if (pending) {
                stack.push_back(pending);
                pending = nullptr;
            } else if (seen_list) {
                // A list without a heading: its items stay in the folder around it.
                stack.push_back(stack.back());
            }
            seen_list = true;
            if (int(stack.size()) - 1 > MAX_FOLDER_DEPTH) {
                _too_deep();
            }
        } else if (tag.name == u"/DL") {
            if (stack.size() > 1) {
                stack.pop_back();
            }
            pending = nullptr;
        } else if (tag.name == u"H1") {
            heading = _text_until_tag(view, next).trimmed();
        } else if (tag.name == u"H3") {
            BookmarkNode folder;
            folder.folder = true;
            folder.title = _text_until_tag(view, next);
            if (stack.size() == 1) {
                folder.role = _html_folder_role(tag, folder.title.trimmed());
            }
            stack.back()->children.push_back(std::move(folder));
            pending = &stack.back()->children.back();
        } else if (tag.name == u"A") {
            BookmarkNode bookmark;
            bookmark.url = tag.attributes.value(QStringLiteral("HREF"));
            bookmark.title = _text_until_tag(view, next);
            stack.back()->children.push_back(std::move(bookmark));
            pending = nullptr;
        }
        at = view.indexOf(u'<', next);
    }
    if (!has_header && !seen_list) {
        throw ImportError("not an exported bookmark file (no NETSCAPE-Bookmark-file header)");
    }

    std::vector<BookmarkNode> out;
    BookmarkNode loose;
    loose.folder = true;
    loose.role = FolderRole::Menu;
    loose.title = heading.isEmpty() ? QStringLiteral("Bookmarks") : heading;
    for (BookmarkNode &node : top.children) {
        if (node.folder) {
            out.push_back(std::move(node));
        } else {
            loose.children.push_back(std::move(node));
        }
    }
    if (!loose.children.empty()) {
        out.insert(out.begin(), std::move(loose));
    }
    return out;
}

std::vector<BookmarkNode> read_firefox_places(const QString &path)
{
    SqliteSnapshot snapshot(path);
    QHash<qint64, std::vector<PlacesRow>> by_parent;
    QHash<QString, qint64> roots; // guid -> id
    {
        QSqlQuery query(snapshot.db());
        exec_or_throw(
            query,
            QStringLiteral("SELECT b.id, b.type, b.parent, b.title, p.url, b.guid FROM moz_bookmarks b "
                           "LEFT JOIN moz_places p ON p.id = b.fk ORDER BY b.parent, b.position, b.id"),
            path);
        while (query.next()) {
            PlacesRow row;
            row.id = query.value(0).toLongLong();
            row.type = query.value(1).toInt();
            row.title = query.value(3).toString();
            row.url = query.value(4).toString();
            const QString guid = query.value(5).toString();
            if (guid.endsWith(u'_')) {
                roots.insert(guid, row.id);
            }
            by_parent[query.value(2).toLongLong()].push_back(std::move(row));
        }
    }
    if (!roots.contains(QStringLiteral("root________"))) {
        throw ImportError(
            _text(QStringLiteral("%1: holds no Firefox bookmarks").arg(QDir::toNativeSeparators(path))));
    }
    // The browser's own labels; the database keeps short internal names.
    const std::tuple<const char *, const char *, FolderRole> known[] = {
        {"toolbar_____", "Bookmarks Toolbar", FolderRole::Bar},
        {"menu________", "Bookmarks Menu", FolderRole::Menu},
        {"unfiled_____", "Other Bookmarks", FolderRole::Other},
        {"mobile______", "Mobile Bookmarks", FolderRole::Mobile}};
    std::vector<BookmarkNode> out;
    for (const auto &[guid, label, role] : known) {
        const auto it = roots.constFind(QLatin1String(guid));
        if (it == roots.constEnd()) {
            continue;
        }
        BookmarkNode node;
        node.folder = true;
        node.role = role;
        node.title = QLatin1String(label);
        _places_children(node, *it, by_parent, 1);
        out.push_back(std::move(node));
    }
    return out;
}

} // namespace kalvoro
