#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

class QCheckBox;

namespace kalvoro {

// One check box per tab, checked when the tab is visible. The dialog only
// collects the choice; the caller decides whether it is acceptable.
class TabVisibilityDialog : public QDialog
{
    Q_OBJECT

public:
    TabVisibilityDialog(const QStringList &tabs, const QStringList &hidden, QWidget *parent = nullptr);

    // The tabs whose boxes are unchecked, in dialog order.
    QStringList result_hidden() const;

    // (tab name, its box), in the order of the tabs given.
    std::vector<std::pair<QString, QCheckBox *>> _boxes;
};

} // namespace kalvoro
