// A tile paints its frame without a style sheet of its own; it must look exactly
// like a tool button that carries the tile style sheet, in every state.
#include "config/launcher_model.h"
#include "window/tile_button.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace kalvoro;

namespace {

// A button as the style sheet alone would make it, beside the tile.
std::unique_ptr<QToolButton> reference_button(const Tile &tile, QWidget *parent)
{
    auto button = std::make_unique<QToolButton>(parent);
    button->setText(escape_mnemonic(tile.name));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIcon(tile_icon(tile));
    button->setIconSize(QSize(TILE_ICON_SIZE, TILE_ICON_SIZE));
    button->setFixedSize(TILE_WIDTH, TILE_HEIGHT);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setStyleSheet(tile_style_sheet(tile.bg));
    return button;
}

int differing_pixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size()) {
        return a.width() * a.height() + 1;
    }
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            n += x.pixel(col, row) != y.pixel(col, row) ? 1 : 0;
        }
    }
    return n;
}

// The button as the window shows it: its rounded corners let the window's own
// background through.
QImage on_screen(QWidget &window, const QWidget &button)
{
    return window.grab(button.geometry()).toImage();
}

enum class State { Normal, Hover, Pressed, Focus, PressedHover };

// elsewhere takes the focus in every state but Focus.
void put_in_state(QAbstractButton &button, State state, QWidget &elsewhere)
{
    button.setAttribute(Qt::WA_UnderMouse, state == State::Hover || state == State::PressedHover);
    button.setDown(state == State::Pressed || state == State::PressedHover);
    QWidget &focus = state == State::Focus ? static_cast<QWidget &>(button) : elsewhere;
    focus.setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(focus.hasFocus());
}

} // namespace

Q_DECLARE_METATYPE(State)

class TestTileLook : public QObject
{
    Q_OBJECT

private slots:
    void paintedLikeTheStyleSheet_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("bg");
        QTest::addColumn<State>("state");
        const QList<std::pair<const char *, State>> states = {
            {"normal", State::Normal},
            {"hover", State::Hover},
            {"pressed", State::Pressed},
            {"pressed under the pointer", State::PressedHover},
            {"focus", State::Focus}};
        for (const auto &[label, state] : states) {
            QTest::addRow("default colour, %s", label)
                << QStringLiteral("Mail") << QStringLiteral("#F5F6FA") << state;
            QTest::addRow("own colour, %s", label)
                << QStringLiteral("AT&T news") << QStringLiteral("#3366cc") << state;
        }
        // A name the width cannot hold, and a colour Qt cannot read.
        QTest::addRow("long name") << QStringLiteral("A name far longer than any tile is wide")
                                   << QStringLiteral("#F5F6FA") << State::Normal;
        QTest::addRow("unreadable colour")
            << QStringLiteral("x") << QStringLiteral("not a colour") << State::Hover;
    }
    void paintedLikeTheStyleSheet()
    {
        QFETCH(QString, name);
        QFETCH(QString, bg);
        QFETCH(State, state);
        Tile fields;
        fields.name = name;
        fields.bg = bg;
        const TilePtr tile = make_tile(fields);

        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *tile_button = new TileButton(tile, 0, 1, {QStringLiteral("Main")});
        layout->addWidget(tile_button);
        const std::unique_ptr<QToolButton> reference = reference_button(*tile, &window);
        layout->addWidget(reference.get());
        auto *elsewhere = new QLineEdit;
        layout->addWidget(elsewhere);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        put_in_state(*reference, State::Normal, *elsewhere);
        const QImage reference_normal = on_screen(window, *reference);
        put_in_state(*reference, state, *elsewhere);
        const QImage expected = on_screen(window, *reference);
        put_in_state(*reference, State::Normal, *elsewhere);
        put_in_state(*tile_button, state, *elsewhere);
        const QImage painted = on_screen(window, *tile_button);

        QCOMPARE(differing_pixels(painted, expected), 0);
        // Each state has a look of its own, so the comparison above saw it.
        if (state != State::Normal) {
            QVERIFY(differing_pixels(expected, reference_normal) > 0);
        }
    }

    // Letter icons are shared: the same letter in another colour or size, or
    // another letter, must not come back as the one drawn first.
    void letterIconsSharedOnlyWhenAlike_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("bg");
        QTest::addRow("first") << QStringLiteral("apple") << 92 << QStringLiteral("#F5F6FA");
        QTest::addRow("same letter, other name")
            << QStringLiteral("avocado") << 92 << QStringLiteral("#F5F6FA");
        QTest::addRow("same letter, other colour")
            << QStringLiteral("apple") << 92 << QStringLiteral("#336699");
        QTest::addRow("same letter, other size")
            << QStringLiteral("apple") << 48 << QStringLiteral("#F5F6FA");
        QTest::addRow("other letter") << QStringLiteral("banana") << 92 << QStringLiteral("#F5F6FA");
        QTest::addRow("lower-case colour name") << QStringLiteral("apple") << 92 << QStringLiteral("#f5f6fa");
    }
    void letterIconsSharedOnlyWhenAlike()
    {
        QFETCH(QString, name);
        QFETCH(int, size);
        QFETCH(QString, bg);
        // Drawn the way the cache would have to, from scratch.
        QPixmap expected(size, size);
        expected.fill(Qt::transparent);
        {
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(QColor(0xD6, 0xD8, 0xE1), 1));
            painter.setBrush(QColor::fromString(bg));
            painter.drawEllipse(1, 1, size - 2, size - 2);
            QFont font;
            font.setBold(true);
            font.setPointSize(int(size * 0.45));
            painter.setFont(font);
            painter.setPen(QColor(0x22, 0x22, 0x22));
            painter.drawText(expected.rect(), Qt::AlignCenter, tile_letter(name));
        }
        // Twice: what the first call left behind serves the second.
        for (int round = 0; round < 2; ++round) {
            const QPixmap got = letter_icon(name, size, bg).pixmap(size, size);
            QCOMPARE(got.size(), QSize(size, size));
            QCOMPARE(differing_pixels(got.toImage(), expected.toImage()), 0);
        }
    }
};

QTEST_MAIN(TestTileLook)
#include "test_tile_look.moc"
