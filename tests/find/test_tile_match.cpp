/*
 * Checks tile search in three layers: the folding of text to a plain comparable form, the rank of
 * one tile against a search text, and the order in which TileMatcher returns the tiles of a whole
 * list. The first two run from tables; the last builds small lists through tiles and reads the
 * results back as names through names_found.
 */
#include "find/tile_match.h"

#include <QTest>

using namespace kalvoro;
using namespace Qt::StringLiterals;

namespace {

// Keeps the order of the pairs, which the ordering tests rely on; only name and url are set on
// each tile.
TileList tiles(const QList<QPair<QString, QString>> &name_url)
{
    TileList out;
    for (const auto &[name, url] : name_url) {
        Tile t;
        t.name = name;
        t.url = url;
        out.push_back(make_tile(t));
    }
    return out;
}

QStringList names_found(const TileList &list, const QString &text)
{
    QStringList out;
    // find yields indexes, so they are looked up in the same list the matcher was built from.
    for (const int i : TileMatcher(list).find(text)) {
        out.append(list[std::size_t(i)]->name);
    }
    return out;
}

} // namespace

class TestTileMatch : public QObject
{
    Q_OBJECT

private slots:
    void folding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("folded");
        QTest::addRow("upper case") << u"WiKi"_s << u"wiki"_s;
        QTest::addRow("acute and grave") << u"Café Crème"_s << u"cafe creme"_s;
        // Here the accent is a separate combining character after the e; it must fold to the same
        // text as the single accented letter, or the two spellings would not find each other.
        QTest::addRow("decomposed input") << u"Cafe\u0301"_s << u"cafe"_s;
        QTest::addRow("umlaut and ring") << u"Ärger Ångström"_s << u"arger angstrom"_s;
        // One character becomes two, so folded text can be longer than its source and positions in
        // it do not map back directly.
        QTest::addRow("ligature") << u"\uFB01le"_s << u"file"_s;
        QTest::addRow("greek with tonos") << u"Άλφα"_s << u"αλφα"_s;
        QTest::addRow("nothing to fold") << u"a&b 1/2"_s << u"a&b 1/2"_s;
    }
    void folding()
    {
        QFETCH(QString, text);
        QFETCH(QString, folded);
        QCOMPARE(fold_for_match(text), folded);
    }

    void rank_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("rank"); // -1: no match
        QTest::addRow("name starts") << u"Wikipedia"_s << u"https://w.org"_s << u"wik"_s << 0;
        QTest::addRow("name starts, accents and case")
            << u"Élan Vital"_s << u"https://e.org"_s << u"ELA"_s << 0;
        QTest::addRow("second word starts") << u"My Wiki"_s << u"https://m.org"_s << u"wik"_s << 1;
        // The & ends a word, so the second T counts as a word start. The search text is matched
        // whole, space included.
        QTest::addRow("word after a sign") << u"AT&T Mail"_s << u"https://m.org"_s << u"t m"_s << 1;
        QTest::addRow("word after punctuation") << u"docs.rust"_s << u"https://d.org"_s << u"rus"_s << 1;
        QTest::addRow("inside a word") << u"Tawiki"_s << u"https://t.org"_s << u"wik"_s << 2;
        QTest::addRow("host only") << u"Encyclopedia"_s << u"https://de.wikipedia.org/wiki/X"_s << u"wik"_s
                                   << 3;
        QTest::addRow("host without scheme") << u"Local"_s << u"localhost:3000"_s << u"localh"_s << 3;
        QTest::addRow("path is not the host") << u"Docs"_s << u"https://d.org/wiki"_s << u"wik"_s << -1;
        QTest::addRow("query is not the host") << u"Docs"_s << u"https://d.org/?q=wik"_s << u"wik"_s << -1;
        QTest::addRow("no match") << u"Mail"_s << u"https://m.org"_s << u"zz"_s << -1;
        QTest::addRow("empty text") << u"Mail"_s << u"https://m.org"_s << QString() << -1;
    }
    void rank()
    {
        QFETCH(QString, name);
        QFETCH(QString, url);
        QFETCH(QString, text);
        QFETCH(int, rank);
        // All three texts are folded before ranking, and the address is cut down to its host
        // first, which is why paths and queries give no match.
        const auto got =
            match_rank(fold_for_match(name), fold_for_match(url_host(url)), fold_for_match(text));
        // An empty result becomes -1, which cannot be confused with rank 0, the best one.
        QCOMPARE(got ? int(*got) : -1, rank);
    }

    void ordersByRankThenConfigurationOrder()
    {
        // In list order the ranks are 3, 2, 1, 0, none, 1, 0, 3. Sorting must bring the two 0s
        // forward and still keep Wikipedia before WIKI, as listed; Mail drops out.
        const TileList list = tiles({{u"Host"_s, u"https://wiki.example/"_s},
                                     {u"Tawiki"_s, u"https://t.example/"_s},
                                     {u"My Wiki"_s, u"https://m.example/"_s},
                                     {u"Wikipedia"_s, u"https://w.example/"_s},
                                     {u"Mail"_s, u"https://mail.example/"_s},
                                     {u"Old Wiki"_s, u"https://o.example/"_s},
                                     {u"WIKI"_s, u"https://x.example/"_s},
                                     {u"Other host"_s, u"https://wikis.example/"_s}});
        QCOMPARE(names_found(list, u"wik"_s),
                 (QStringList{u"Wikipedia"_s, u"WIKI"_s, u"My Wiki"_s, u"Old Wiki"_s, u"Tawiki"_s, u"Host"_s,
                              u"Other host"_s}));
    }

    void eachTileOnceWhateverItMatches()
    {
        // Name and host both match: the tile stands once, at its best rank.
        const TileList list =
            tiles({{u"Other"_s, u"https://wiki.example/"_s}, {u"Wiki"_s, u"https://wiki.example/"_s}});
        QCOMPARE(names_found(list, u"wiki"_s), (QStringList{u"Wiki"_s, u"Other"_s}));
    }

    void emptyTextAndEmptyListFindNothing()
    {
        QCOMPARE(names_found(tiles({{u"A"_s, u"https://a/"_s}}), QString()), QStringList());
        QCOMPARE(names_found(TileList(), u"a"_s), QStringList());
    }
};

QTEST_APPLESS_MAIN(TestTileMatch)
#include "test_tile_match.moc"
