// Bookmark import: the dialog, then one change, one save and one rebuild.
#include "config/config_store.h"
#include "diagnostics/breadcrumbs.h"
#include "import/browser_icons.h"
#include "import/browser_sources.h"
#include "import/import_dialog.h"
#include "window/main_window.h"

#include <QSet>

namespace kalvoro {

void Main::import_bookmarks()
{
    ImportDialog dialog({}, this);
    // Runs on the dialog's reader thread: only values are captured.
    dialog.read_sources([platform = _system->platform](QStringList *problems) {
        return discover_sources(process_env, platform, problems);
    });
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    apply_import(dialog.sources());
}

void Main::apply_import(const std::vector<LoadedSource> &sources)
{
    ImportPlan plan = plan_import(cfg, sources);
    attach_browser_icons(plan, sources, icon_dir());
    const ImportCounts counts = plan.counts;
    if (!plan.tiles.empty()) {
        TileList tiles;
        tiles.reserve(plan.tiles.size());
        for (PlannedTile &planned : plan.tiles) {
            tiles.push_back(make_tile(std::move(planned.tile)));
        }
        // Applied to the file's latest content: a tab another program added
        // meanwhile takes the tiles of the same name, a URL it added is skipped.
        const auto change = [new_tabs = plan.new_tabs, tiles](LauncherConfig &c) {
            QSet<QString> urls;
            for (const TilePtr &tile : c.tiles) {
                urls.insert(tile->url);
            }
            for (const QString &tab : new_tabs) {
                if (!c.tabs.contains(tab)) {
                    c.tabs.append(tab);
                }
            }
            for (const TilePtr &tile : tiles) {
                if (!urls.contains(tile->url)) {
                    urls.insert(tile->url);
                    c.tiles.push_back(make_tile(*tile));
                }
            }
            enforce_tab_invariants(c);
            return true;
        };
        if (!_commit(change, [this] { rebuild(); })) {
            return;
        }
        _set_current_tab_by_name(plan.new_tabs.value(0));
    }
    record_breadcrumb("bookmarks_import", {{"sources", counts.sources},
                                           {"tabs", counts.tabs},
                                           {"tiles", counts.tiles},
                                           {"icons", counts.icons},
                                           {"duplicates", counts.duplicates},
                                           {"skipped_schemes", counts.skipped_schemes}});
}

} // namespace kalvoro
