/*
 * Checks the arithmetic that turns an area, a tile size and a tile count into columns, rows, a
 * scroll flag and a window size, and the startup and fit decisions built on it. A slot ending in
 * _data fills a table, and the slot of the same name runs once per row and compares the returned
 * value with the expected one. Two slots have no table: one sweeps many sizes and checks
 * properties, the other expects a FitError. The window sizes assume a tile pitch of 162 x 152 and
 * margins of 32, so changing those means recomputing the tables.
 */
#include "fit/grid_fit.h"

#include <QTest>

#include <climits>
#include <optional>
#include <tuple>

using namespace kalvoro;

using OptInt = std::optional<int>;
using OptRect = std::optional<QRect>;

// QTest passes table values through the meta-type system, so these types must be declared to it.
// The macro has to stand outside any namespace, and the aliases give the optional types the short
// names used by addColumn and QFETCH.
Q_DECLARE_METATYPE(OptInt)
Q_DECLARE_METATYPE(OptRect)
Q_DECLARE_METATYPE(kalvoro::FitResult)
Q_DECLARE_METATYPE(kalvoro::StartupColumns)
Q_DECLARE_METATYPE(kalvoro::StoredGeometry)
Q_DECLARE_METATYPE(kalvoro::StartupGeometry)
Q_DECLARE_METATYPE(kalvoro::FitInputs)
Q_DECLARE_METATYPE(kalvoro::FitDecision)

namespace kalvoro {

namespace {

// An empty optional prints as none, which keeps it apart from a present 0, such as a hint of 0.
QByteArray _opt(const std::optional<int> &v)
{
    return v ? QByteArray::number(*v) : QByteArray("none");
}

QByteArray _opt(const std::optional<QSize> &v)
{
    return v ? QByteArray::number(v->width()) + 'x' + QByteArray::number(v->height()) : QByteArray("none");
}

QByteArray _opt(const std::optional<QPoint> &v)
{
    return v ? '(' + QByteArray::number(v->x()) + ',' + QByteArray::number(v->y()) + ')' : QByteArray("none");
}

// Writes the fields in the order the tables initialise FitResult, so a printed value can be
// compared with a row at a glance. The FitDecision text uses it too, for the result it contains.
QByteArray _fit_text(const FitResult &r)
{
    return "FitResult(" + QByteArray::number(r.columns) + ", " + QByteArray::number(r.rows_visible) + ", " +
           (r.need_vscroll ? "true" : "false") + ", " + QByteArray::number(r.window_w) + ", " +
           QByteArray::number(r.window_h) + ")";
}

} // namespace

// Readable failure messages for QCOMPARE (found through argument-dependent lookup).
char *toString(const FitResult &r)
{
    // QTest frees the returned text with delete[], so it must be a qstrdup copy; the QByteArray
    // behind it is a temporary that ends with this statement.
    return qstrdup(_fit_text(r).constData());
}

char *toString(const StartupColumns &c)
{
    return qstrdup(
        ("columns " + QByteArray::number(c.columns) + ", computed " + QByteArray::number(c.computed_columns))
            .constData());
}

char *toString(const StartupGeometry &g)
{
    return qstrdup(("size " + _opt(g.size) + ", position " + _opt(g.position) + ", geometry_restore " +
                    _opt(g.geometry_restore))
                       .constData());
}

char *toString(const FitDecision &d)
{
    // avail is always present, but wrapping it in an optional prints it through the same overload
    // as resize_to.
    return qstrdup(("snap " + QByteArray(d.snap ? "true" : "false") + ", avail " +
                    _opt(std::optional<QSize>(d.avail)) + ", extent " +
                    QByteArray::number(d.scrollbar_extent) + ", hint " + _opt(d.columns_hint) + ", " +
                    _fit_text(d.result) + ", refill " + _opt(d.refill_columns) + ", resize " +
                    _opt(d.resize_to) + ", move " + _opt(d.move_to))
                       .constData());
}

} // namespace kalvoro

// QTest pairs a slot with its table by name alone, so renaming one without the other leaves the
// test with no rows to fetch from.
class TestGridFit : public QObject
{
    Q_OBJECT

private slots:
    void grid_fit_data();
    void grid_fit();
    void grid_fit_is_whole_and_maximal();
    void grid_fit_rejects_zero_unit();
    void auto_fit_columns_data();
    void auto_fit_columns();
    void startup_columns_data();
    void startup_columns();
    void startup_geometry_data();
    void startup_geometry();
    void width_for_columns_data();
    void width_for_columns();
    void decide_fit_data();
    void decide_fit();
};

// A run of c columns is c x 162 - 12 wide, since no spacing follows the last tile; margins and
// frame come on top. In the first row 1920 - 16 - 32 = 1872 is usable and (1872 + 12) / 162 gives
// 11 columns. 37 tiles then take 4 rows, and the window is 1770 + 32 + 16 = 1818 by 596 + 32 + 39
// = 667.
void TestGridFit::grid_fit_data()
{
    QTest::addColumn<int>("avail_w");
    QTest::addColumn<int>("avail_h");
    QTest::addColumn<int>("frame_w");
    QTest::addColumn<int>("frame_h");
    QTest::addColumn<OptInt>("extent");
    QTest::addColumn<int>("tiles");
    QTest::addColumn<OptInt>("hint");
    QTest::addColumn<kalvoro::FitResult>("expected");

    // Tiles 150 x 140, spacing 12, margins 32 x 32 in every row.
    const OptInt none;
    // The worked examples.
    QTest::addRow("37 tiles on a full-hd area")
        << 1920 << 1040 << 16 << 39 << OptInt(17) << 37 << none << FitResult{11, 4, false, 1818, 667};
    QTest::addRow("one row of 10") << 1920 << 1040 << 16 << 39 << OptInt(17) << 10 << none
                                   << FitResult{11, 1, false, 1818, 211};
    // Six rows of 11 hold only 66 tiles, so the columns are counted again with the scroll bar's 17
    // taken off: (1855 + 12) / 162 is still 11.
    QTest::addRow("80 tiles, retry keeps 11")
        << 1920 << 1040 << 16 << 39 << OptInt(17) << 80 << none << FitResult{11, 6, true, 1818, 971};
    // 1802 - 32 = 1770 holds exactly 11 columns, but the fallback extent of 16 leaves 1754, which
    // holds only 10.
    QTest::addRow("80 tiles, retry drops to 10")
        << 1802 << 1040 << 0 << 0 << none << 80 << none << FitResult{10, 6, true, 1640, 932};
    // A hint below the maximum is not filled up to it: 12 tiles in 5 columns take 3 rows, and the
    // width is 798 + 32 + 16 = 846.
    QTest::addRow("hint 5 kept") << 1920 << 1040 << 16 << 39 << OptInt(17) << 12 << OptInt(5)
                                 << FitResult{5, 3, false, 846, 515};
    QTest::addRow("hint 7, 100 tiles")
        << 1920 << 1040 << 0 << 0 << none << 100 << OptInt(7) << FitResult{7, 6, true, 1154, 932};
    // Without tiles the width is still that of 11 columns, while the height is only margins and
    // frame, 32 + 39 = 71.
    QTest::addRow("empty tab") << 1920 << 1040 << 16 << 39 << OptInt(17) << 0 << none
                               << FitResult{11, 0, false, 1818, 71};
    QTest::addRow("initial window, 20 tiles")
        << 900 << 600 << 16 << 39 << OptInt(17) << 20 << none << FitResult{5, 3, true, 846, 515};
    // Neither direction holds a whole tile, so the minimum of one column and one row applies, and
    // the 182 x 172 this would take is cut to the given 150 x 100.
    QTest::addRow("smaller than a tile")
        << 150 << 100 << 0 << 0 << none << 3 << none << FitResult{1, 1, true, 150, 100};
    // Feeding an 80-tile result back in loses a column, because its width has no room for the
    // scroll bar: 1770 - 17 = 1753 holds only 10. The decide_fit rows add that room to the resize.
    QTest::addRow("refit of a fitted window")
        << 1818 << 971 << 16 << 39 << OptInt(17) << 80 << none << FitResult{10, 6, true, 1656, 971};

    // Column boundary: usable width 1770 holds 11, 1769 only 10.
    QTest::addRow("usable 1770") << 1802 << 1040 << 0 << 0 << none << 0 << none
                                 << FitResult{11, 0, false, 1802, 32};
    QTest::addRow("usable 1769") << 1801 << 1040 << 0 << 0 << none << 0 << none
                                 << FitResult{10, 0, false, 1640, 32};
    // Row boundary: usable height 1052 = 7 x 152 - 12 holds 7, one less 6.
    QTest::addRow("usable height 1052")
        << 1920 << 1084 << 0 << 0 << none << 70 << none << FitResult{11, 7, false, 1802, 1084};
    // Six rows of 11 hold 66 of the 70 tiles, so the flag turns on. The retry costs no column
    // here, as 1888 - 16 = 1872 still holds 11.
    QTest::addRow("usable height 1051")
        << 1920 << 1083 << 0 << 0 << none << 70 << none << FitResult{11, 6, true, 1802, 932};

    // Scrolling only when rows required strictly exceed the rows that fit.
    QTest::addRow("36 in 6x6, no scroll")
        << 1920 << 1040 << 0 << 0 << none << 36 << OptInt(6) << FitResult{6, 6, false, 992, 932};
    QTest::addRow("37 in 6 columns scrolls")
        << 1920 << 1040 << 0 << 0 << none << 37 << OptInt(6) << FitResult{6, 6, true, 992, 932};

    // Hints.
    QTest::addRow("hint above max_cols")
        << 1920 << 1040 << 16 << 39 << OptInt(17) << 12 << OptInt(20) << FitResult{11, 2, false, 1818, 363};
    // Zero is a given hint, not a missing one: it is raised to one column, where an empty hint
    // would give 11.
    QTest::addRow("hint 0") << 1920 << 1040 << 16 << 39 << OptInt(17) << 3 << OptInt(0)
                            << FitResult{1, 3, false, 198, 515};
    QTest::addRow("negative hint") << 1920 << 1040 << 16 << 39 << OptInt(17) << 3 << OptInt(-4)
                                   << FitResult{1, 3, false, 198, 515};
    // A hint is an upper limit, not a promise: 11 columns fit at first, but only 10 once the
    // scroll bar takes its 16.
    QTest::addRow("hint lowered by the retry")
        << 1802 << 1040 << 0 << 0 << none << 80 << OptInt(11) << FitResult{10, 6, true, 1640, 932};

    // Scroll-bar extent: 0 and negative mean the fallback 16; a wide bar costs a column.
    QTest::addRow("extent 0") << 1802 << 1040 << 0 << 0 << OptInt(0) << 80 << none
                              << FitResult{10, 6, true, 1640, 932};
    // Taken literally, -200 would widen the usable 1770 to 1970, enough for 12 columns; the
    // expected 10 shows that the fallback was used.
    QTest::addRow("negative extent") << 1802 << 1040 << 0 << 0 << OptInt(-200) << 80 << none
                                     << FitResult{10, 6, true, 1640, 932};
    // 1872 - 300 = 1572 is left, and (1572 + 12) / 162 gives 9.
    QTest::addRow("extent 300 costs two columns")
        << 1920 << 1040 << 16 << 39 << OptInt(300) << 80 << none << FitResult{9, 6, true, 1494, 971};

    // Negative usable sizes still give one column and one fitting row, clamped.
    QTest::addRow("usable -28 x -51")
        << 20 << 20 << 16 << 39 << OptInt(17) << 1 << none << FitResult{1, 1, false, 20, 20};
    QTest::addRow("usable -200 x -300")
        << 0 << 0 << 168 << 268 << none << 5 << none << FitResult{1, 1, true, 0, 0};
    // At -12 the usable width plus the spacing is exactly 0, and at -13 in the next row it turns
    // negative; both must still come out as one column.
    QTest::addRow("usable -12 wide, empty")
        << 20 << 600 << 0 << 0 << none << 0 << none << FitResult{1, 0, false, 20, 32};
    QTest::addRow("usable -13 wide") << 19 << 600 << 0 << 0 << none << 2 << none
                                     << FitResult{1, 2, false, 19, 324};
}

void TestGridFit::grid_fit()
{
    QFETCH(int, avail_w);
    QFETCH(int, avail_h);
    QFETCH(int, frame_w);
    QFETCH(int, frame_h);
    QFETCH(OptInt, extent);
    QFETCH(int, tiles);
    QFETCH(OptInt, hint);
    QFETCH(kalvoro::FitResult, expected);

    // Tile size, spacing and margins are fixed here, so the rows vary only in area, frame, scroll
    // bar, tile count and hint.
    QCOMPARE(compute_grid_fit(avail_w, avail_h, 150, 140, 12, 32, 32, frame_w, frame_h, extent, tiles, hint),
             expected);
}

// Over a sweep of sizes and tile counts: the grid holds whole tiles only, no
// column more would fit, and the scroll flag says exactly whether tiles are left
// below the visible rows.
void TestGridFit::grid_fit_is_whole_and_maximal()
{
    const int frame_w = 16, frame_h = 39, extent = 17;
    // The steps 37 and 101 share no factor with the pitches 162 and 152, so the sweep meets many
    // different remainders instead of repeating a few.
    for (int avail_w = 100; avail_w <= 2200; avail_w += 37) {
        for (int avail_h = 150; avail_h <= 1200; avail_h += 101) {
            for (int tiles : {0, 1, 7, 11, 12, 36, 37, 80, 200}) {
                const FitResult r = compute_grid_fit(avail_w, avail_h, 150, 140, 12, 32, 32, frame_w, frame_h,
                                                     extent, tiles, std::nullopt);
                // The first failing combination ends the test, so the message carries the sizes
                // and the count needed to repeat it.
                const QByteArray where = QByteArray::number(avail_w) + 'x' + QByteArray::number(avail_h) +
                                         ", " + QByteArray::number(tiles) + " tiles";
                // The scroll bar takes width only when it is shown, so the limit follows the flag
                // the function returned.
                const int usable_w = avail_w - frame_w - 32 - (r.need_vscroll ? extent : 0);
                const int usable_h = avail_h - frame_h - 32;
                QVERIFY2(r.columns >= 1, where);
                // One column is accepted even where it does not fit: at avail_w 100 at most 52 is
                // usable, less than one tile of 150.
                QVERIFY2(r.columns == 1 || r.columns * 162 - 12 <= usable_w, where);
                // This is the maximal half of the test; without it, a function that returned one
                // column for everything would pass the check above.
                QVERIFY2((r.columns + 1) * 162 - 12 > usable_w, where);
                QVERIFY2(r.rows_visible <= 1 || r.rows_visible * 152 - 12 <= usable_h, where);
                // The comparison works both ways: a flag without leftover tiles fails just as
                // leftover tiles without a flag do. With 0 tiles the product is not below 0, so an
                // empty grid must not scroll.
                QVERIFY2(r.need_vscroll == (r.columns * r.rows_visible < tiles),
                         where + ": scroll flag disagrees with the tiles left over");
                QVERIFY2(r.window_w <= avail_w && r.window_h <= avail_h, where);
            }
        }
    }
}

void TestGridFit::grid_fit_rejects_zero_unit()
{
    // Tile size plus spacing is the divisor when columns and rows are counted. Here the horizontal
    // one is 0 + 0; in the next call the vertical one is 12 - 12 while the horizontal one stays
    // valid, so each direction is tested on its own.
    QVERIFY_THROWS_EXCEPTION(
        FitError, compute_grid_fit(1920, 1040, 0, 140, 0, 32, 32, 0, 0, std::nullopt, 10, std::nullopt));
    QVERIFY_THROWS_EXCEPTION(
        FitError, compute_grid_fit(1920, 1040, 150, 12, -12, 32, 32, 0, 0, std::nullopt, 10, std::nullopt));
}

// The expected count is the square root of the tile count rounded up, or the configured count
// where that is larger: 10 tiles give 4 with 1 configured, but stay at 5 with 5 configured.
void TestGridFit::auto_fit_columns_data()
{
    QTest::addColumn<int>("n_tiles");
    QTest::addColumn<int>("current_cols");
    QTest::addColumn<int>("expected");

    // The three arrays are read with one index, so a tile count added here needs a partner in both
    // others and a higher loop limit.
    const int ns[] = {1, 4, 5, 10, 25, 26, 36, 37, 49, 50, 100};
    const int with_1[] = {1, 2, 3, 4, 5, 6, 6, 7, 7, 8, 10};
    const int with_5[] = {5, 5, 5, 5, 5, 6, 6, 7, 7, 8, 10};
    for (int i = 0; i < 11; ++i) {
        QTest::addRow("%d tiles, 1 configured", ns[i]) << ns[i] << 1 << with_1[i];
        QTest::addRow("%d tiles, 5 configured", ns[i]) << ns[i] << 5 << with_5[i];
    }
    QTest::addRow("2 tiles") << 2 << 1 << 2;
    QTest::addRow("37 tiles, 8 configured") << 37 << 8 << 8;
    // Without tiles the configured value comes back untouched, even 0 or -2; the minimum of one
    // column shows only once there is a tile.
    QTest::addRow("0 tiles keeps 5") << 0 << 5 << 5;
    QTest::addRow("0 tiles keeps 0") << 0 << 0 << 0;
    QTest::addRow("0 tiles keeps -2") << 0 << -2 << -2;
    QTest::addRow("negative tiles keep 3") << -9 << 3 << 3;
    QTest::addRow("1 tile, 0 configured") << 1 << 0 << 1;
    // Around perfect squares the root must not be one off in either direction: 999999 and 10^6
    // both give 1000, and a single tile more gives 1001.
    QTest::addRow("999999") << 999999 << 1 << 1000;
    QTest::addRow("10^6") << 1000000 << 1 << 1000;
    QTest::addRow("10^6 + 1") << 1000001 << 1 << 1001;
    QTest::addRow("1001^2 - 1") << 1002000 << 1 << 1001;
    QTest::addRow("1001^2") << 1002001 << 1 << 1001;
    QTest::addRow("46340^2") << 2147395600 << 1 << 46340;
    // 46340 is the largest number whose square fits in an int. One tile more needs 46341, whose
    // square is 2147488281, so checking a candidate by squaring it takes a wider type.
    QTest::addRow("46340^2 + 1") << 2147395601 << 1 << 46341;
    QTest::addRow("INT_MAX") << INT_MAX << 1 << 46341;
}

void TestGridFit::auto_fit_columns()
{
    QFETCH(int, n_tiles);
    QFETCH(int, current_cols);
    QFETCH(int, expected);

    QCOMPARE(_auto_fit_columns(n_tiles, current_cols), expected);
}

// With auto-fit on, both values are the same: the rounded-up root or the configured count,
// whichever is larger. With it off, only the first may be raised and computed_columns keeps the
// configured count, as 30 tiles with 5 configured give 6 and 5.
void TestGridFit::startup_columns_data()
{
    QTest::addColumn<bool>("auto_fit");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("tiles");
    QTest::addColumn<kalvoro::StartupColumns>("expected");

    QTest::addRow("auto, 37 tiles raise 5 to 7") << true << 5 << 37 << StartupColumns{7, 7};
    QTest::addRow("auto, 36 tiles raise 5 to 6") << true << 5 << 36 << StartupColumns{6, 6};
    QTest::addRow("auto, 10 tiles keep 5") << true << 5 << 10 << StartupColumns{5, 5};
    QTest::addRow("auto, no tiles keep 5") << true << 5 << 0 << StartupColumns{5, 5};
    QTest::addRow("auto, 37 tiles keep 8") << true << 8 << 37 << StartupColumns{8, 8};
    QTest::addRow("auto, 101 tiles raise to 11") << true << 5 << 101 << StartupColumns{11, 11};
    QTest::addRow("off, 30 tiles") << false << 5 << 30 << StartupColumns{6, 5};
    QTest::addRow("off, 26 tiles") << false << 5 << 26 << StartupColumns{6, 5};
    QTest::addRow("off, 25 tiles") << false << 5 << 25 << StartupColumns{5, 5};
    QTest::addRow("off, 36 tiles") << false << 5 << 36 << StartupColumns{6, 5};
    QTest::addRow("off, 37 tiles") << false << 5 << 37 << StartupColumns{7, 5};
    QTest::addRow("off, 40 tiles with 6") << false << 6 << 40 << StartupColumns{7, 6};
    QTest::addRow("off, 40 tiles with 9") << false << 9 << 40 << StartupColumns{9, 9};
    QTest::addRow("off, 30 tiles with 7") << false << 7 << 30 << StartupColumns{7, 7};
    // The root of 200 rounds up to 15, yet 7 stays: with auto-fit off, no row expects the count to
    // be raised past 7.
    QTest::addRow("off, 200 tiles with 7") << false << 7 << 200 << StartupColumns{7, 7};
    QTest::addRow("off, 30 tiles with 2") << false << 2 << 30 << StartupColumns{6, 2};
}

void TestGridFit::startup_columns()
{
    QFETCH(bool, auto_fit);
    QFETCH(int, columns);
    QFETCH(int, tiles);
    QFETCH(kalvoro::StartupColumns, expected);

    // The qualifier is needed: inside the class the plain name means this test slot, not the
    // function under test. The same holds for the other slots named after their function.
    QCOMPARE(kalvoro::startup_columns(auto_fit, columns, tiles), expected);
}

// An expected value has one of three shapes. Left empty, it means no change. A restore gives the
// size as both first and third value, a position if one was stored, and no fourth value. The width
// rule gives a size and, as fourth value, the column count, but no position.
void TestGridFit::startup_geometry_data()
{
    QTest::addColumn<bool>("auto_fit");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("tiles");
    QTest::addColumn<kalvoro::StoredGeometry>("stored");
    QTest::addColumn<OptRect>("available");
    QTest::addColumn<kalvoro::StartupGeometry>("expected");

    const OptRect full_hd = QRect(0, 0, 1920, 1040);
    // A second screen right of the first, with a 28-pixel panel on top.
    const OptRect right_screen = QRect(1920, 28, 1280, 996);
    // Larger than the full-hd area and off its corner, so an unwanted restore would show in both
    // size and position in the rows that expect none.
    const StoredGeometry big_off{-50, -50, 2500, 1400};
    const StoredGeometry nothing;
    const StartupGeometry unchanged;

    QTest::addRow("auto-fit never restores") << true << 5 << 10 << big_off << full_hd << unchanged;
    // With auto-fit off the same 7 columns and 40 tiles would ask for a width of 1154.
    QTest::addRow("auto-fit skips the width rule") << true << 7 << 40 << nothing << full_hd << unchanged;

    QTest::addRow("larger than the area, off its corner")
        << false << 5 << 10 << big_off << full_hd
        << StartupGeometry{QSize(1920, 1040), QPoint(0, 0), QSize(1920, 1040), std::nullopt};
    QTest::addRow("size without position")
        << false << 5 << 10 << StoredGeometry{std::nullopt, std::nullopt, 800, 500} << full_hd
        << StartupGeometry{QSize(800, 500), std::nullopt, QSize(800, 500), std::nullopt};
    QTest::addRow("x without y does not move")
        << false << 5 << 10 << StoredGeometry{40, std::nullopt, 800, 500} << full_hd
        << StartupGeometry{QSize(800, 500), std::nullopt, QSize(800, 500), std::nullopt};
    // Presence decides here, not the value: a test for non-zero would lose a window stored at the
    // corner.
    QTest::addRow("position 0,0 is a position")
        << false << 5 << 10 << StoredGeometry{0, 0, 800, 500} << full_hd
        << StartupGeometry{QSize(800, 500), QPoint(0, 0), QSize(800, 500), std::nullopt};
    QTest::addRow("inside stays put")
        << false << 5 << 10 << StoredGeometry{300, 200, 800, 500} << full_hd
        << StartupGeometry{QSize(800, 500), QPoint(300, 200), QSize(800, 500), std::nullopt};
    // The last pixel of the area is the limit: 1919 - 800 = 1119 and 1039 - 600 = 439.
    QTest::addRow("off the right and bottom")
        << false << 5 << 10 << StoredGeometry{1500, 900, 800, 600} << full_hd
        << StartupGeometry{QSize(800, 600), QPoint(1119, 439), QSize(800, 600), std::nullopt};
    QTest::addRow("on another screen, pulled onto this one")
        << false << 5 << 10 << StoredGeometry{100, 0, 1000, 500} << right_screen
        << StartupGeometry{QSize(1000, 500), QPoint(1920, 28), QSize(1000, 500), std::nullopt};
    // The area's own offset enters the limit: 1920 + 1280 - 1 - 1000 = 2199 and 28 + 996 - 1 - 500
    // = 523.
    QTest::addRow("past the far screen's corner")
        << false << 5 << 10 << StoredGeometry{5000, 3000, 1000, 500} << right_screen
        << StartupGeometry{QSize(1000, 500), QPoint(2199, 523), QSize(1000, 500), std::nullopt};
    // Once cut to the area's size, the window would have 3199 - 1280 = 1919 as its rightmost
    // start, left of the area itself. The left and top edges must win over the far ones to give
    // 1920 and 28.
    QTest::addRow("larger than an offset screen")
        << false << 5 << 10 << StoredGeometry{2000, 100, 4000, 3000} << right_screen
        << StartupGeometry{QSize(1280, 996), QPoint(1920, 28), QSize(1280, 996), std::nullopt};
    // The width rule would ask for 1154 here; the stored 700 is used and the fourth value stays
    // empty.
    QTest::addRow("restore wins over the width rule")
        << false << 7 << 40 << StoredGeometry{10, 10, 700, 500} << full_hd
        << StartupGeometry{QSize(700, 500), QPoint(10, 10), QSize(700, 500), std::nullopt};

    // No usable stored size.
    QTest::addRow("width 0, 30 tiles: width rule")
        << false << 6 << 30 << StoredGeometry{0, 0, 0, 700} << full_hd
        << StartupGeometry{QSize(992, 600), std::nullopt, std::nullopt, 6};
    // One valid side is not enough for a restore, and 10 tiles are too few for the width rule, so
    // nothing is left to apply.
    QTest::addRow("height 0, 10 tiles: unchanged")
        << false << 5 << 10 << StoredGeometry{0, 0, 1000, 0} << full_hd << unchanged;
    QTest::addRow("negative width counts as none")
        << false << 5 << 10 << StoredGeometry{0, 0, -300, 700} << full_hd << unchanged;
    QTest::addRow("no screen: no restore") << false << 5 << 10 << big_off << OptRect() << unchanged;
    // Without an area the stored geometry is dropped, but the width rule still runs: 7 x 162 - 12
    // + 32 = 1154, with nothing to limit it.
    QTest::addRow("no screen, 40 tiles: unclamped width")
        << false << 7 << 40 << big_off << OptRect()
        << StartupGeometry{QSize(1154, 600), std::nullopt, std::nullopt, 7};

    // The width rule for more than 25 tiles.
    QTest::addRow("26 tiles") << false << 6 << 26 << nothing << full_hd
                              << StartupGeometry{QSize(992, 600), std::nullopt, std::nullopt, 6};
    QTest::addRow("25 tiles") << false << 5 << 25 << nothing << full_hd << unchanged;
    QTest::addRow("40 tiles, 7 columns") << false << 7 << 40 << nothing << full_hd
                                         << StartupGeometry{QSize(1154, 600), std::nullopt, std::nullopt, 7};
    // The configured 5 is raised to 6, and the raised count is both reported and used for the
    // width: 6 x 162 - 12 + 32 = 992.
    QTest::addRow("at least 6 columns") << false << 5 << 30 << nothing << full_hd
                                        << StartupGeometry{QSize(992, 600), std::nullopt, std::nullopt, 6};
    QTest::addRow("9 columns") << false << 9 << 40 << nothing << full_hd
                               << StartupGeometry{QSize(1478, 600), std::nullopt, std::nullopt, 9};
    // Width and height are cut separately, 1154 to 1024 and 600 to 500, while the count stays 7
    // although fewer columns fit.
    QTest::addRow("clamped to a small area")
        << false << 7 << 40 << nothing << OptRect(QRect(0, 0, 1024, 500))
        << StartupGeometry{QSize(1024, 500), std::nullopt, std::nullopt, 7};
    // A hand-edited count far past what the width formula holds in an int.
    QTest::addRow("columns 2147483647")
        << false << INT_MAX << 26 << nothing << full_hd
        << StartupGeometry{QSize(1920, 600), std::nullopt, std::nullopt, INT_MAX};
    // 13256199 x 162 + 20 = 2147504258 is just past INT_MAX. The sum has to be formed in a wider
    // type, and with no area to cut it the width stops at INT_MAX.
    QTest::addRow("columns 13256199, no screen")
        << false << 13256199 << 26 << nothing << OptRect()
        << StartupGeometry{QSize(INT_MAX, 600), std::nullopt, std::nullopt, 13256199};
}

// Expected widths are written as the grid's 992 or 1154, the window's 20 and, where tiles scroll,
// the bar's 17, so each row shows which parts count.
void TestGridFit::width_for_columns_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("outer_h");
    QTest::addColumn<int>("tiles");
    QTest::addColumn<OptInt>("avail_w");
    QTest::addColumn<int>("expected");

    // The window adds 20 x 120 around the grid's area; the scroll bar is 17 wide.
    // Six columns of 26 tiles take 5 rows, 780 high with the margins.
    QTest::addRow("scrolls: room for the scroll bar") << 6 << 600 << 26 << OptInt(1920) << 992 + 20 + 17;
    // 900 - 120 = 780 is exactly the height of 5 rows with margins, 5 x 152 - 12 + 32, and a fit
    // to the pixel needs no bar.
    QTest::addRow("rows fit exactly: no scroll bar") << 6 << 900 << 26 << OptInt(1920) << 992 + 20;
    QTest::addRow("one pixel short: scroll bar") << 6 << 899 << 26 << OptInt(1920) << 992 + 20 + 17;
    QTest::addRow("no tiles") << 6 << 600 << 0 << OptInt(1920) << 992 + 20;
    // 40 tiles in 7 columns take 6 rows, 932 high, against 600 - 120 = 480 inside, so the bar is
    // counted.
    QTest::addRow("seven columns") << 7 << 600 << 40 << OptInt(1920) << 1154 + 20 + 17;
    // The full width would be 1029; the limit applies to the sum, bar included.
    QTest::addRow("clamped to the area") << 6 << 600 << 26 << OptInt(1000) << 1000;
    QTest::addRow("no area") << 6 << 600 << 26 << OptInt() << 992 + 20 + 17;
    QTest::addRow("columns 2147483647") << INT_MAX << 600 << 26 << OptInt(1920) << 1920;
    QTest::addRow("columns 2147483647, no area") << INT_MAX << 600 << 26 << OptInt() << INT_MAX;
}

void TestGridFit::width_for_columns()
{
    QFETCH(int, columns);
    QFETCH(int, outer_h);
    QFETCH(int, tiles);
    QFETCH(OptInt, avail_w);
    QFETCH(int, expected);

    QCOMPARE(kalvoro::width_for_columns(columns, QSize(20, 120), outer_h, 17, tiles, avail_w), expected);
}

void TestGridFit::startup_geometry()
{
    QFETCH(bool, auto_fit);
    QFETCH(int, columns);
    QFETCH(int, tiles);
    QFETCH(kalvoro::StoredGeometry, stored);
    QFETCH(OptRect, available);
    QFETCH(kalvoro::StartupGeometry, expected);

    QCOMPARE(kalvoro::startup_geometry(auto_fit, columns, tiles, stored, available), expected);
}

// Each block starts from a copy of base and changes it step by step, and a row stores the inputs
// as they stand at that point. Moving or removing an assignment therefore changes the later rows
// of the same block as well.
void TestGridFit::decide_fit_data()
{
    QTest::addColumn<kalvoro::FitInputs>("inputs");
    QTest::addColumn<kalvoro::FitDecision>("expected");

    // A window at (300, 200), 900 x 600 outside, on a 1920 x 1040 area; the
    // window adds 16 x 39 around the grid's area. A window that scrolls is made
    // wider by the scroll bar, so its own next fit keeps the same columns.
    FitInputs base;
    // With auto-fit on, this is the count the new result is compared with: a different result asks
    // for a refill with the new count, an equal one leaves refill_columns empty.
    base.computed_columns = 5;
    base.chrome = QSize(16, 39);
    base.frame_geometry = QRect(300, 200, 900, 600);
    base.screen_available = QRect(0, 0, 1920, 1040);
    base.style_scrollbar_extent = 17;

    {
        FitInputs in = base;
        // Only 66 of the 80 tiles show at once, so the window is lifted right to the area's top, y
        // 0, although 1040 - 971 = 69 would already keep it inside.
        in.tile_count = 80;
        // 1835 wide at x 300 would leave the area: moved left to end at its edge.
        QTest::addRow("snap, many tiles: resize and lift")
            << in
            << FitDecision{
                   true, QSize(1920, 1040),     17,           std::nullopt, FitResult{11, 6, true, 1818, 971},
                   11,   QSize(1818 + 17, 971), QPoint(85, 0)};
        in.screen_available = QRect(0, 28, 1920, 1012);
        QTest::addRow("lifted to the area's top, below a panel")
            << in
            << FitDecision{true,
                           QSize(1920, 1012),
                           17,
                           std::nullopt,
                           FitResult{11, 6, true, 1818, 971},
                           11,
                           QSize(1818 + 17, 971),
                           QPoint(85, 28)};
        in.screen_available = base.screen_available;
        // The frame comes off resize_to only, giving 1818 - 2 + 17 = 1833 by 971 - 30 = 941. The
        // move still reckons with the outer 1835, hence the same x of 85.
        in.window_frame = QSize(2, 30);
        QTest::addRow("window frame taken off the resize")
            << in
            << FitDecision{
                   true, QSize(1920, 1040),     17,           std::nullopt, FitResult{11, 6, true, 1818, 971},
                   11,   QSize(1816 + 17, 941), QPoint(85, 0)};
        in.window_frame = QSize(0, 0);
        // 40 + 1835 = 1875 stays within 1920 and y is already 0, so move_to stays empty instead of
        // repeating the current position.
        in.frame_geometry = QRect(40, 0, 900, 600);
        QTest::addRow("already inside and at the top: not moved")
            << in
            << FitDecision{
                   true, QSize(1920, 1040),     17,          std::nullopt, FitResult{11, 6, true, 1818, 971},
                   11,   QSize(1818 + 17, 971), std::nullopt};
        // The limits come from the area's own origin: x 100 is raised to 1280, not left as it
        // would be on an area starting at 0.
        in.screen_available = QRect(1280, 0, 1920, 1040);
        in.frame_geometry = QRect(100, 300, 900, 600);
        QTest::addRow("left of an offset area: moved onto it")
            << in
            << FitDecision{true,
                           QSize(1920, 1040),
                           17,
                           std::nullopt,
                           FitResult{11, 6, true, 1818, 971},
                           11,
                           QSize(1818 + 17, 971),
                           QPoint(1280, 0)};
    }
    {
        FitInputs in = base;
        in.tile_count = 37;
        // Matches the 11 columns of the result, so no refill is due. 300 + 1818 = 2118 runs past
        // 1920, which gives x 102, while 200 + 667 = 867 fits and leaves y alone.
        in.computed_columns = 11;
        // Not lifted; only moved left as far as the area's right edge asks.
        QTest::addRow("snap, all fit: no lift, no refill") << in
                                                           << FitDecision{true,
                                                                          QSize(1920, 1040),
                                                                          17,
                                                                          std::nullopt,
                                                                          FitResult{11, 4, false, 1818, 667},
                                                                          std::nullopt,
                                                                          QSize(1818, 667),
                                                                          QPoint(102, 200)};
        in.frame_geometry.moveTopLeft(QPoint(50, 200));
        QTest::addRow("snap, all fit, inside: not moved")
            << in << FitDecision{true,
                                 QSize(1920, 1040),
                                 17,
                                 std::nullopt,
                                 FitResult{11, 4, false, 1818, 667},
                                 std::nullopt,
                                 QSize(1818, 667),
                                 std::nullopt};
        // The window ends flush with the area: 1040 - 667 = 373. The startup_geometry rows stop
        // one pixel earlier, so numbers cannot be carried over between the two tables.
        in.frame_geometry.moveTopLeft(QPoint(50, 600));
        QTest::addRow("snap, all fit, below the bottom: moved up just enough")
            << in
            << FitDecision{true,
                           QSize(1920, 1040),
                           17,
                           std::nullopt,
                           FitResult{11, 4, false, 1818, 667},
                           std::nullopt,
                           QSize(1818, 667),
                           QPoint(50, 373)};
        // No tiles means nothing to scroll, so y stays at 200 while the height shrinks to 71.
        in.tile_count = 0;
        in.frame_geometry.moveTopLeft(QPoint(50, 200));
        QTest::addRow("snap, empty tab: no lift") << in << FitDecision{true,
                                                                       QSize(1920, 1040),
                                                                       17,
                                                                       std::nullopt,
                                                                       FitResult{11, 0, false, 1818, 71},
                                                                       std::nullopt,
                                                                       QSize(1818, 71),
                                                                       std::nullopt};
    }
    {
        FitInputs in = base;
        // Without a snap the window's own outer size serves as the area. The result still holds a
        // window size, 846 x 515, but resize_to and move_to stay empty, so it is not applied.
        in.snap_window = false;
        in.tile_count = 20;
        QTest::addRow("no snap: columns from the window's own size")
            << in
            << FitDecision{
                   false,        QSize(900, 600), 17,          std::nullopt, FitResult{5, 3, true, 846, 515},
                   std::nullopt, std::nullopt,    std::nullopt};
        // Only the earlier count differs from the row above: 11 against the new 5 now asks for a
        // refill.
        in.computed_columns = 11;
        QTest::addRow("no snap, narrower window: refill")
            << in
            << FitDecision{false, QSize(900, 600), 17,          std::nullopt, FitResult{5, 3, true, 846, 515},
                           5,     std::nullopt,    std::nullopt};
        // With no screen there is no area to snap to, so snap comes back false and the decision
        // equals that of the row before.
        in.screen_available.reset();
        in.snap_window = true;
        QTest::addRow("snap without a screen acts as no snap")
            << in
            << FitDecision{false, QSize(900, 600), 17,          std::nullopt, FitResult{5, 3, true, 846, 515},
                           5,     std::nullopt,    std::nullopt};
    }
    {
        FitInputs in = base;
        in.snap_window = false;
        // With auto-fit off the configured 3 is passed on as the hint and limits the result,
        // although 1920 would hold 11 columns.
        in.auto_fit = false;
        in.configured_columns = 3;
        in.computed_columns = 3;
        in.tile_count = 12;
        in.frame_geometry = QRect(0, 0, 1920, 1040);
        QTest::addRow("auto-fit off: hint, pages untouched")
            << in
            << FitDecision{false,        QSize(1920, 1040), 17,          3, FitResult{3, 4, false, 522, 667},
                           std::nullopt, std::nullopt,      std::nullopt};
        // 9 against a result of 3 would ask for a refill with auto-fit on; here refill_columns
        // must stay empty.
        in.computed_columns = 9;
        QTest::addRow("auto-fit off: no refill when counts differ")
            << in
            << FitDecision{false,        QSize(1920, 1040), 17,          3, FitResult{3, 4, false, 522, 667},
                           std::nullopt, std::nullopt,      std::nullopt};
    }
    {
        // The extent decides the column count here: 1837 wide outside leaves 1770
        // usable, so 11 columns without a scroll bar and 10 with one.
        FitInputs in = base;
        in.tile_count = 80;
        in.computed_columns = 10;
        in.chrome = QSize(35, 39);
        in.screen_available = QRect(0, 0, 1837, 1040);
        // The width is 10 x 162 - 12 + 32 + 35 = 1675, without the scroll bar; each row below adds
        // its own extent to the resize.
        const FitResult ten{10, 6, true, 1675, 971};
        // The third value is the extent that must be in use. It shows up in the decision itself,
        // in the resize width and in x, so a wrong fallback fails visibly. An extent of 1 is kept
        // as given: 1769 is already too narrow for 11 columns.
        for (const auto &[label, given, used] :
             {std::tuple{"extent absent", OptInt(), 16}, std::tuple{"extent 0", OptInt(0), 16},
              std::tuple{"extent negative", OptInt(-5), 16}, std::tuple{"extent 1", OptInt(1), 1}}) {
            in.style_scrollbar_extent = given;
            // addRow reads its first argument as a printf format, so the label is passed through
            // %s.
            QTest::addRow("%s", label) << in
                                       << FitDecision{true,
                                                      QSize(1837, 1040),
                                                      used,
                                                      std::nullopt,
                                                      ten,
                                                      std::nullopt,
                                                      QSize(1675 + used, 971),
                                                      QPoint(1837 - 1675 - used, 0)};
        }
    }
    {
        // The scroll bar's room never takes the window past the available width.
        FitInputs in = base;
        // 150 + 17 = 167 is held at 150, and a window that fills the area can only stand at its
        // corner, so both coordinates go to 0.
        in.tile_count = 80;
        in.chrome = QSize(0, 0);
        in.screen_available = QRect(0, 0, 150, 100);
        QTest::addRow("scroll bar room clamped to the area")
            << in
            << FitDecision{true, QSize(150, 100), 17,          std::nullopt, FitResult{1, 1, true, 150, 100},
                           1,    QSize(150, 100), QPoint(0, 0)};
    }
    {
        // Maximised or full screen: a snap keeps the size and only reflows, as a
        // fit without snapping does.
        FitInputs in = base;
        // This outranks snap_window, which base leaves on: snap comes back false, and the columns
        // are counted for the window's present 1920 x 1040.
        in.keep_size = true;
        in.tile_count = 80;
        in.frame_geometry = QRect(0, 0, 1920, 1040);
        QTest::addRow("maximised: no resize, no move, columns from its size")
            << in
            << FitDecision{
                   false, QSize(1920, 1040), 17,          std::nullopt, FitResult{11, 6, true, 1818, 971},
                   11,    std::nullopt,      std::nullopt};
        in.snap_window = false;
        // Now equal to the resulting 11, so the refill of the row above disappears while the rest
        // of the decision stays the same.
        in.computed_columns = 11;
        QTest::addRow("maximised, no snap asked") << in << FitDecision{false,
                                                                       QSize(1920, 1040),
                                                                       17,
                                                                       std::nullopt,
                                                                       FitResult{11, 6, true, 1818, 971},
                                                                       std::nullopt,
                                                                       std::nullopt,
                                                                       std::nullopt};
    }
}

void TestGridFit::decide_fit()
{
    QFETCH(kalvoro::FitInputs, inputs);
    QFETCH(kalvoro::FitDecision, expected);

    QCOMPARE(kalvoro::decide_fit(inputs), expected);
}

// The rectangles, sizes and points used here are Qt Core value types, so the tests run without a
// GUI application or a display.
QTEST_GUILESS_MAIN(TestGridFit)
#include "test_grid_fit.moc"
