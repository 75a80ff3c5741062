/*
 * Runs grid_step over a table of moves and compares the index it returns with the one each row
 * expects. step_data fills the table and step runs once per row, fetching the columns by the names
 * they were registered under, so names and types must agree between the two.
 */
#include "find/grid_navigation.h"

#include <QTest>

using namespace kalvoro;

Q_DECLARE_METATYPE(kalvoro::GridMove)

class TestGridNavigation : public QObject
{
    Q_OBJECT

private slots:
    void step_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("columns");
        QTest::addColumn<GridMove>("move");
        QTest::addColumn<int>("expected");
        // Seven tiles in three columns:  0 1 2 / 3 4 5 / 6
        QTest::addRow("right") << 0 << 7 << 3 << GridMove::Right << 1;
        QTest::addRow("right runs on to the next row") << 2 << 7 << 3 << GridMove::Right << 3;
        QTest::addRow("right at the last tile stays") << 6 << 7 << 3 << GridMove::Right << 6;
        QTest::addRow("left runs back to the row above") << 3 << 7 << 3 << GridMove::Left << 2;
        QTest::addRow("left at the first tile stays") << 0 << 7 << 3 << GridMove::Left << 0;
        QTest::addRow("down") << 1 << 7 << 3 << GridMove::Down << 4;
        // Straight below 5 would be 5 + 3 = 8, past the last index 6, so the move lands on the
        // last tile instead of staying put.
        QTest::addRow("down into the short last row") << 5 << 7 << 3 << GridMove::Down << 6;
        QTest::addRow("down in the last row stays") << 6 << 7 << 3 << GridMove::Down << 6;
        QTest::addRow("up") << 4 << 7 << 3 << GridMove::Up << 1;
        QTest::addRow("up in the first row stays") << 2 << 7 << 3 << GridMove::Up << 2;
        QTest::addRow("up from the short last row") << 6 << 7 << 3 << GridMove::Up << 3;
        QTest::addRow("home") << 5 << 7 << 3 << GridMove::Home << 0;
        QTest::addRow("end") << 1 << 7 << 3 << GridMove::End << 6;
        QTest::addRow("one column: down is the next") << 1 << 3 << 1 << GridMove::Down << 2;
        QTest::addRow("no columns counts as one") << 0 << 3 << 0 << GridMove::Down << 1;
        // Index 9 is first taken as the last tile, 2, and the step left from there gives 1.
        QTest::addRow("index past the end is the last") << 9 << 3 << 3 << GridMove::Left << 1;
        // An empty grid has no valid index to return, so -1 stands for no tile.
        QTest::addRow("empty grid") << 0 << 0 << 3 << GridMove::Right << -1;
    }
    void step()
    {
        QFETCH(int, index);
        QFETCH(int, count);
        QFETCH(int, columns);
        QFETCH(GridMove, move);
        QFETCH(int, expected);
        QCOMPARE(grid_step(index, count, columns, move), expected);
    }
};

QTEST_APPLESS_MAIN(TestGridNavigation)
#include "test_grid_navigation.moc"
