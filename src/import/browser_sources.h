#pragma once

#include "config/config_store.h"
#include "import/bookmark_import.h"

#include <QString>

#include <vector>

namespace kalvoro {

// Every profile of Chrome, Chromium, Edge, Brave and Firefox of the current
// user that holds a bookmark file, each one source. Folders come from the
// environment (HOME, XDG_CONFIG_HOME, APPDATA, LOCALAPPDATA) as the browsers
// use them on `platform`; nothing is opened but small listing files
// (profiles.ini, Local State), and those only as regular files. A listing file
// that is there but cannot be read gives a line in `problems`.
std::vector<BookmarkSource> discover_sources(const EnvLookup &env = process_env,
                                             const Platform &platform = Platform::native(),
                                             QStringList *problems = nullptr);

// One [Profile…] section of Firefox's profiles.ini.
struct IniProfile
{
    QString name;
    QString path;
    bool relative = true;
};
std::vector<IniProfile> parse_profiles_ini(const QByteArray &ini);

// An exported bookmark file the user chose.
BookmarkSource exported_file_source(const QString &path);

// Reads the source's bookmarks and checks its folders as the dialog first
// shows them. Never throws: a source that cannot be read comes back with its
// error and no folders; one that outruns the limits or is cancelled too.
LoadedSource load_source(const BookmarkSource &source, const ReadLimits &limits = {});

std::vector<LoadedSource> load_sources(const std::vector<BookmarkSource> &sources);

// "Chrome — Default", "Exported file — bookmarks.html".
QString source_label(const BookmarkSource &source);

} // namespace kalvoro
