#pragma once

#include <QScrollArea>
#include <QString>

class QGridLayout;

namespace kalvoro {

// The page of one visible tab: a scroll area around a container holding the grid
// of the tab's tiles. It keeps its tab's name, so the window never reads a name
// back from a label (which escapes "&").
class TabPage : public QScrollArea
{
    Q_OBJECT

public:
    explicit TabPage(QString name, QWidget *parent = nullptr);

    const QString &name() const { return m_name; }
    QGridLayout *grid() const { return m_grid; }
    // False until the grid is first filled: pages nobody has seen yet wait.
    bool filled() const { return m_filled; }
    void set_filled() { m_filled = true; }

private:
    QString m_name;
    QGridLayout *m_grid = nullptr;
    bool m_filled = false;
};

} // namespace kalvoro
