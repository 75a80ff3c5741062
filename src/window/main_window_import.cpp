// Bookmark import: the dialog, then one change, one save and one rebuild.
#include "config/config_store.h"
#include "diagnostics/breadcrumbs.h"
#include "import/browser_icons.h"
#include "import/browser_sources.h"
#include "import/import_dialog.h"
#include "window/main_window.h"

namespace kalvoro {

void Main::import_bookmarks()
{
    ImportDialog dialog(load_sources(discover_sources()), this);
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
        cfg.tabs.append(plan.new_tabs);
        cfg.tiles.reserve(cfg.tiles.size() + plan.tiles.size());
        for (PlannedTile &planned : plan.tiles) {
            cfg.tiles.push_back(make_tile(std::move(planned.tile)));
        }
        _enforce_tab_invariants();
        _save_and_show([this] { rebuild(); });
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
