/*
 * Finds the bookmark stores of the installed browsers and loads them into bookmark trees.
 * Discovery works out base folders from the environment, lists the profile folders of the Chromium
 * family, reads Firefox's profiles.ini, and yields descriptions made of names and paths. Loading
 * takes such a description, or one made for an exported file, and picks the parser by its kind.
 * Trouble with a listing file becomes a line of text, and a source that cannot be read carries an
 * error in its result, so one bad profile does not hide the others.
 */
#include "import/browser_sources.h"

#include "base/file_read.h"
#include "import/bookmark_parsers.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace kalvoro {

namespace {

// Listing files are small; a large one is not what it claims to be.
constexpr qint64 MAX_LISTING_BYTES = 4 * 1024 * 1024;

struct ChromiumBrowser
{
    const char *label;
    const char *linux_dir;   // below XDG_CONFIG_HOME
    const char *mac_dir;     // below ~/Library/Application Support
    const char *windows_dir; // below LOCALAPPDATA
};

// The order here is the order of the discovered sources; Firefox follows after them.
constexpr ChromiumBrowser CHROMIUM_BROWSERS[] = {
    {"Chrome", "google-chrome", "Google/Chrome", "Google/Chrome/User Data"},
    {"Chromium", "chromium", "Chromium", "Chromium/User Data"},
    {"Edge", "microsoft-edge", "Microsoft Edge", "Microsoft/Edge/User Data"},
    {"Brave", "BraveSoftware/Brave-Browser", "BraveSoftware/Brave-Browser",
     "BraveSoftware/Brave-Browser/User Data"},
};

// Base folders for all platforms, filled in together; discover_sources picks the ones that fit the
// platform.
struct Folders
{
    QString home;
    QString config;      // XDG_CONFIG_HOME on Linux
    QString roaming;     // APPDATA on Windows
    QString local;       // LOCALAPPDATA on Windows
    QString app_support; // macOS
};

Folders _folders(const EnvLookup &env)
{
    // An empty variable counts as unset. Otherwise an empty XDG_CONFIG_HOME would make the browser
    // folders relative to the working directory instead of placing them below .config in the home
    // folder.
    const auto value = [&env](const char *name) -> std::optional<QString> {
        std::optional<QString> v = env(QLatin1String(name));
        if (v && v->isEmpty()) {
            return std::nullopt;
        }
        return v;
    };
    Folders f;
    f.home = value("HOME").value_or(QDir::homePath());
    f.config = value("XDG_CONFIG_HOME").value_or(QDir(f.home).filePath(QStringLiteral(".config")));
    f.roaming = value("APPDATA").value_or(QDir(f.home).filePath(QStringLiteral("AppData/Roaming")));
    f.local = value("LOCALAPPDATA").value_or(QDir(f.home).filePath(QStringLiteral("AppData/Local")));
    f.app_support = QDir(f.home).filePath(QStringLiteral("Library/Application Support"));
    return f;
}

// What discovery found wrong, one dialog line each.
using Problems = QStringList;

// A listing file, or nothing when there is none. One that is there but cannot
// be read (a FIFO, a device, too large) gives a line for the dialog.
QByteArray _small_file(const QString &path, const char *browser, Problems &problems)
{
    FileRead read = read_regular_file(path, MAX_LISTING_BYTES);
    if (read.status == FileRead::Status::Missing) {
        return {};
    }
    if (!read.ok()) {
        problems << QStringLiteral("%1: %2: %3")
                        .arg(QLatin1String(browser), QDir::toNativeSeparators(path), read.reason);
        return {};
    }
    return std::move(read.bytes);
}

// Anything but a folder: a bookmark file that is a FIFO still becomes a source,
// so the dialog says why it cannot be read.
bool _present(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

// Profile folder -> the name the user gave it, from the browser's "Local State".
QHash<QString, QString> _chromium_profile_names(const QString &user_data, const char *browser,
                                                Problems &problems)
{
    QHash<QString, QString> names;
    // A missing or malformed file needs no test of its own: each step of the chain turns a wrong
    // or absent value into an empty object, so the result is simply no names.
    const QJsonObject cache =
        QJsonDocument::fromJson(
            _small_file(QDir(user_data).filePath(QStringLiteral("Local State")), browser, problems))
            .object()
            .value(QLatin1String("profile"))
            .toObject()
            .value(QLatin1String("info_cache"))
            .toObject();
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        const QString name = it.value().toObject().value(QLatin1String("name")).toString().trimmed();
        // Blank names are left out, so that the lookup in _add_chromium falls back to the folder
        // name.
        if (!name.isEmpty()) {
            names.insert(it.key(), name);
        }
    }
    return names;
}

// Takes each subfolder of the user data folder as a possible profile and keeps those that hold a
// "Bookmarks" entry. This passes over the browser's other folders without a list of their names.
void _add_chromium(std::vector<BookmarkSource> &out, const char *label, const QString &user_data,
                   Problems &problems)
{
    QDir dir(user_data);
    // Checked first, so a browser that is not installed adds neither sources nor problems.
    if (!dir.exists()) {
        return;
    }
    QStringList profiles = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // The browser's first profile first, then the others by name.
    std::stable_partition(profiles.begin(), profiles.end(),
                          [](const QString &p) { return p == QLatin1String("Default"); });
    const QHash<QString, QString> names = _chromium_profile_names(user_data, label, problems);
    for (const QString &profile : profiles) {
        const QDir profile_dir(dir.filePath(profile));
        const QString bookmarks = profile_dir.filePath(QStringLiteral("Bookmarks"));
        if (!_present(bookmarks)) {
            continue;
        }
        BookmarkSource source;
        source.browser = QLatin1String(label);
        // The folder "Profile 1" shows as "Work" if the user named it so, and as "Profile 1" if no
        // name is known.
        source.profile = names.value(profile, profile);
        source.kind = SourceKind::Chromium;
        source.bookmarks_path = bookmarks;
        const QString favicons = profile_dir.filePath(QStringLiteral("Favicons"));
        // A missing icon database is no error: the path stays unset, and attach_browser_icons
        // passes over a source whose icon path is empty.
        if (QFileInfo(favicons).isFile()) {
            source.favicons_path = favicons;
        }
        out.push_back(std::move(source));
    }
}

} // namespace

// Reads the file line by line and keeps the keys of the profile sections. Trimming also removes
// the carriage return of Windows line ends. A profile without a path is still returned, and
// _add_firefox drops it.
std::vector<IniProfile> parse_profiles_ini(const QByteArray &ini)
{
    std::vector<IniProfile> out;
    // Points to the last element of the vector, or is null outside a profile section. Growing the
    // vector can move its elements, so the pointer must be set again after each insertion.
    IniProfile *current = nullptr;
    for (const QByteArray &raw : ini.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[')) {
            if (line.startsWith(QLatin1String("[Profile"), Qt::CaseInsensitive)) {
                out.emplace_back();
                current = &out.back();
            } else {
                // Keys of other sections must not land in the profile read before them.
                current = nullptr;
            }
            continue;
        }
        // Only the first equals sign splits the line, so "Path=a=b" gives the path "a=b". Lines
        // without one, such as blank lines, are skipped.
        const qsizetype eq = line.indexOf(u'=');
        if (!current || eq < 0) {
            continue;
        }
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == u"Name") {
            current->name = value;
        } else if (key == u"Path") {
            current->path = value;
        } else if (key == u"IsRelative") {
            // Only a plain 0 marks the path as absolute; another value leaves it relative to the
            // folder of profiles.ini.
            current->relative = value != u"0";
        }
    }
    return out;
}

namespace {

// Adds the profiles listed below one Firefox root. The caller passes the same seen set for each
// root, so a profile folder listed by two of them becomes one source.
void _add_firefox(std::vector<BookmarkSource> &out, const QString &root, QSet<QString> &seen,
                  Problems &problems)
{
    const QByteArray ini =
        _small_file(QDir(root).filePath(QStringLiteral("profiles.ini")), "Firefox", problems);
    for (const IniProfile &profile : parse_profiles_ini(ini)) {
        if (profile.path.isEmpty()) {
            continue;
        }
        // With the root /home/u/.mozilla/firefox, a relative path abc.default gives
        // /home/u/.mozilla/firefox/abc.default. Cleaning the path matters for seen, which compares
        // text: "x/../abc" and "abc" must come out equal.
        const QString dir =
            QDir::cleanPath(profile.relative ? QDir(root).filePath(profile.path) : profile.path);
        const QString places = QDir(dir).filePath(QStringLiteral("places.sqlite"));
        if (!_present(places) || seen.contains(dir)) {
            continue;
        }
        seen.insert(dir);
        BookmarkSource source;
        source.browser = QStringLiteral("Firefox");
        // A profile without a name is shown by the last part of its folder path.
        source.profile = profile.name.isEmpty() ? QFileInfo(dir).fileName() : profile.name;
        source.kind = SourceKind::Firefox;
        source.bookmarks_path = places;
        const QString favicons = QDir(dir).filePath(QStringLiteral("favicons.sqlite"));
        if (QFileInfo(favicons).isFile()) {
            source.favicons_path = favicons;
        }
        out.push_back(std::move(source));
    }
}

} // namespace

// Returns the sources without opening any bookmark file; only the listing files are read. When
// problems is given, its former content is replaced, not added to.
std::vector<BookmarkSource> discover_sources(const EnvLookup &env, const Platform &platform,
                                             QStringList *problems)
{
    Problems found;
    const Folders f = _folders(env);
    const bool windows = platform.is_windows();
    const bool mac = platform.is_macos();

    std::vector<BookmarkSource> out;
    for (const ChromiumBrowser &browser : CHROMIUM_BROWSERS) {
        // A platform that is neither Windows nor macOS gets the Linux layout.
        const QString user_data = windows ? QDir(f.local).filePath(QLatin1String(browser.windows_dir))
                                  : mac   ? QDir(f.app_support).filePath(QLatin1String(browser.mac_dir))
                                          : QDir(f.config).filePath(QLatin1String(browser.linux_dir));
        _add_chromium(out, browser.label, user_data, found);
    }

    QStringList firefox_roots;
    if (windows) {
        firefox_roots << QDir(f.roaming).filePath(QStringLiteral("Mozilla/Firefox"));
    } else if (mac) {
        firefox_roots << QDir(f.app_support).filePath(QStringLiteral("Firefox"));
    } else {
        // The classic folder, the XDG one of newer releases, then the Snap and Flatpak packages.
        firefox_roots << QDir(f.home).filePath(QStringLiteral(".mozilla/firefox"))
                      << QDir(f.config).filePath(QStringLiteral("mozilla/firefox"))
                      << QDir(f.home).filePath(QStringLiteral("snap/firefox/common/.mozilla/firefox"))
                      << QDir(f.home).filePath(
                             QStringLiteral(".var/app/org.mozilla.firefox/.mozilla/firefox"));
    }
    // Shared by the roots below; a new set for each root would let the same folder through twice.
    QSet<QString> seen;
    for (const QString &root : firefox_roots) {
        _add_firefox(out, root, seen, found);
    }
    if (problems) {
        *problems = std::move(found);
    }
    return out;
}

// The path is not checked here: a file that cannot be read shows up as an error in load_source. No
// icon path is set, as an exported file has no icon database beside it.
BookmarkSource exported_file_source(const QString &path)
{
    BookmarkSource source;
    source.browser = QStringLiteral("Exported file");
    source.profile = QFileInfo(path).fileName();
    source.kind = SourceKind::Html;
    source.bookmarks_path = path;
    return source;
}

// Reads one source and reports ImportError and lack of memory in the result, so the caller must
// look at error before relying on roots.
LoadedSource load_source(const BookmarkSource &source, const ReadLimits &limits)
{
    LoadedSource loaded;
    loaded.source = source;
    try {
        const ReadBudget budget(limits);
        switch (source.kind) {
        case SourceKind::Chromium: {
            const QByteArray json = read_bounded_file(source.bookmarks_path);
            // Reading the file does not consult the budget, so it is checked before parsing
            // starts. The Chromium parser takes no budget, which makes this the only check here on
            // that path.
            budget.check();
            loaded.roots = parse_chromium_bookmarks(json);
            break;
        }
        case SourceKind::Html: {
            const QByteArray html = read_bounded_file(source.bookmarks_path);
            budget.check();
            loaded.roots = parse_netscape_bookmarks(html, budget);
            break;
        }
        case SourceKind::Firefox:
            // This reader gets the path instead of bytes, because it makes its own copy of the
            // database, and a copy of the budget to check while it reads.
            loaded.roots = read_firefox_places(source.bookmarks_path, budget);
            break;
        }
    } catch (const ImportError &e) {
        // A source with an error must not offer part of a tree.
        loaded.roots.clear();
        loaded.error = QString::fromStdString(e.what());
    } catch (const std::bad_alloc &) {
        // A file within the size limit can still grow past the available memory once parsed; that
        // costs this source only.
        loaded.roots.clear();
        loaded.error = QStringLiteral("too large to read");
    }
    // Runs after a failure too, then on an empty list of roots.
    apply_default_checks(loaded);
    return loaded;
}

// Gives one result for each source in the same order, failed ones included, so positions in both
// lists match. Each source starts with the default limits of its own, so a slow one takes nothing
// from the next.
std::vector<LoadedSource> load_sources(const std::vector<BookmarkSource> &sources)
{
    std::vector<LoadedSource> out;
    out.reserve(sources.size());
    for (const BookmarkSource &source : sources) {
        out.push_back(load_source(source));
    }
    return out;
}

// Gives "Chrome — Work" for a named profile and just "Chrome" when the profile is empty, without a
// dangling dash.
QString source_label(const BookmarkSource &source)
{
    return source.profile.isEmpty() ? source.browser
                                    : source.browser + QStringLiteral(" — ") + source.profile;
}

} // namespace kalvoro
