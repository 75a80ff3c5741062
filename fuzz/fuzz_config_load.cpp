// The configuration loader on arbitrary bytes: it either throws ConfigError or
// returns a configuration whose tab rules hold and which survives a save and a
// second load unchanged.

#include "config/config_store.h"
#include "fuzz_check.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

using namespace kalvoro;
using kalvoro::fuzz::check;

namespace {

// The tab rules that hold for whatever the loader accepts. Each check names its rule, and those
// about one tile or hidden tab add the tab's name to the report.
void check_tab_rules(const LauncherConfig &cfg)
{
    check(!cfg.tabs.isEmpty(), "a loaded configuration has a tab");
    // removeDuplicates edits the list in place and returns how many entries it dropped, so it runs
    // on a copy and zero means unique.
    QStringList tabs = cfg.tabs;
    check(tabs.removeDuplicates() == 0, "tab names are unique");
    for (const TilePtr &tile : cfg.tiles) {
        check(tile != nullptr, "every tile exists");
        check(cfg.tabs.contains(tile->tab), "every tile is on a listed tab", tile->tab);
    }
    QStringList hidden = cfg.hidden_tabs;
    check(hidden.removeDuplicates() == 0, "hidden tabs are unique");
    for (const QString &tab : cfg.hidden_tabs)
        check(cfg.tabs.contains(tab), "a hidden tab is a listed tab", tab);
    // Hiding every tab would pass the two checks on hidden tabs, so this rule needs its own.
    check(!visible_tabs(cfg).isEmpty(), "one tab at least is shown");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString path = QStringLiteral("/fuzz/config.json");
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    LauncherConfig cfg;
    try {
        cfg = config_from_text(bytes, path);
    } catch (const ConfigError &e) {
        // ConfigError is an accepted outcome and ends this input. Another exception type is not
        // caught here and stops the run.
        check(std::string_view(e.what()).find("/fuzz/config.json") != std::string_view::npos,
              "a load error names the file", e.what());
        return 0;
    }
    check_tab_rules(cfg);

    const QByteArray text = config_to_text(cfg);
    // The cast matters where char is signed: byte 0xC3 would be -61 there and pass as below 0x80.
    for (char c : text)
        check(static_cast<unsigned char>(c) < 0x80, "the saved text is ASCII", text.toStdString());
    LauncherConfig again;
    try {
        again = config_from_text(text, path);
    } catch (const ConfigError &e) {
        // Unlike the first load, this one may not refuse, since the text came from config_to_text.
        kalvoro::fuzz::fail("a saved configuration loads again", e.what());
    }
    check(again == cfg, "save and load give the same configuration", text.toStdString());
    // Comparing the text as well shows differences that operator== might not look at.
    check(config_to_text(again) == text, "a second save writes the same text", text.toStdString());
    return 0;
}
