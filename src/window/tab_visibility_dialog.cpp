/*
 * Turns a list of tab names into a dialog of check boxes and reads the unchecked ones back as the
 * hidden tabs. The boxes are made once, in the constructor; result_hidden() looks at their state
 * at the moment it is called.
 */
#include "window/tab_visibility_dialog.h"

#include "diagnostics/elide_text.h"
#include "window/tile_button.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace kalvoro {

TabVisibilityDialog::TabVisibilityDialog(const QStringList &tabs, const QStringList &hidden, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Manage Tab Visibility"));
    auto *layout = new QVBoxLayout(this);
    for (const QString &tab : tabs) {
        // Shown elided; the name itself stays with the box.
        auto *box = new QCheckBox(escape_mnemonic(elide_middle(tab)), this);
        // A hidden name that is not in tabs gets no box and so drops out of the result: tabs A, B
        // with hidden B, C give back just B if nothing is changed.
        box->setChecked(!hidden.contains(tab));
        layout->addWidget(box);
        _boxes.emplace_back(tab, box);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QStringList TabVisibilityDialog::result_hidden() const
{
    QStringList hidden;
    for (const auto &[tab, box] : _boxes) {
        if (!box->isChecked()) {
            hidden.append(tab);
        }
    }
    return hidden;
}

} // namespace kalvoro
