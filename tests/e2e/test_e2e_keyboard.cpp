// End-to-end: the real program opened from the keyboard alone.
#include "e2e_program.h"

#include <QTest>

using namespace kalvoro::e2e;
using json = nlohmann::ordered_json;

namespace {

json four_tiles()
{
    return {{"title", "E2E Keys"},
            {"columns", 5},
            {"tiles",
             {{{"name", "Alpha"}, {"url", "https://a.example/"}, {"browser", "firefox"}},
              {{"name", "Beta"}, {"url", "https://b.example/"}, {"browser", "firefox"}},
              {{"name", "Gamma"}, {"url", "https://c.example/g"}, {"browser", "firefox"}},
              {{"name", "Wiki"},
               {"url", "https://wiki.example/Main_Page"},
               {"tab", "Notes"},
               {"browser", "firefox"}}}},
            {"tabs", {"Main", "Notes"}},
            {"hidden_tabs", {"Notes"}},
            {"auto_fit", false}};
}

} // namespace

class TestEndToEndKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void typedNameThenEnterOpensTheTile()
    {
        Program app;
        app.write_config(four_tiles());
        QVERIFY(app.start(QStringLiteral("E2E Keys")));
        app.focus(app.window());
        // Wiki is on a hidden tab; finding it does not show the tab.
        app.type(QStringLiteral("wik"));
        app.keys({QStringLiteral("Return")});
        QTRY_COMPARE(app.browser_starts(),
                     QStringList{QStringLiteral("firefox\t--new-tab\thttps://wiki.example/Main_Page")});
        QCOMPARE(app.config()["hidden_tabs"].size(), std::size_t(1));
    }

    void arrowsToTheThirdTileThenEnterOpensIt()
    {
        Program app;
        app.write_config(four_tiles());
        QVERIFY(app.start(QStringLiteral("E2E Keys")));
        app.focus(app.window());
        app.keys({QStringLiteral("Right"), QStringLiteral("Right"), QStringLiteral("Return")});
        QTRY_COMPARE(app.browser_starts(),
                     QStringList{QStringLiteral("firefox\t--new-tab\thttps://c.example/g")});
    }
};

QTEST_GUILESS_MAIN(TestEndToEndKeyboard)
#include "test_e2e_keyboard.moc"
