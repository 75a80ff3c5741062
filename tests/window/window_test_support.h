#pragma once

// Helpers shared by the window tests: files in a temporary folder and answers to
// modal dialogs, given the way a person would (never by changing the product).

#include "diagnostics/breadcrumbs.h"
#include "diagnostics/crash_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

#include <sys/stat.h>

namespace kalvoro::test {

inline QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool write_file(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// A file as it stands now: its bytes and its identity on disk.
class FileMark
{
public:
    FileMark() = default;
    explicit FileMark(const QString &path) : m_path(path), m_bytes(read_file(path)), m_id(_id(path)) {}
    // Neither rewritten nor replaced since the mark.
    bool untouched() const { return m_id != 0 && _id(m_path) == m_id && read_file(m_path) == m_bytes; }

private:
    static unsigned long long _id(const QString &path)
    {
        struct stat st = {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
    }
    QString m_path;
    QByteArray m_bytes;
    unsigned long long m_id = 0;
};

inline int count_breadcrumbs(const std::string &event)
{
    int n = 0;
    for (const auto &crumb : get_breadcrumbs()) {
        if (const auto *e = crumb.find("event"); e && e->is_text() && e->text() == event) {
            ++n;
        }
    }
    return n;
}

// Waits for the next modal widget, lets `act` look at it and close it. Arm it
// before the call that opens the dialog; the call then returns once it is closed.
class ModalAnswerer
{
public:
    using Action = std::function<void(QWidget *)>;

    void arm(Action act)
    {
        m_act = std::move(act);
        m_seen = false;
        QTimer::singleShot(0, &m_context, [this] { poll(); });
    }

    // Closes the next crash dialog and remembers its title and summary.
    void arm_crash_dialog()
    {
        arm([this](QWidget *w) {
            auto *dialog = qobject_cast<CrashDialog *>(w);
            if (!dialog) {
                return;
            }
            title = dialog->windowTitle();
            text = dialog->findChild<QLabel *>(QStringLiteral("summary"))->text();
            dialog->reject();
        });
    }

    // Presses `button` in the next message box and remembers its title and text.
    void arm_message_box(QMessageBox::StandardButton button = QMessageBox::Ok)
    {
        arm([this, button](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box) {
                return;
            }
            title = box->windowTitle();
            text = box->text();
            format = box->textFormat();
            icon = box->icon();
            default_button = box->defaultButton() ? box->standardButton(box->defaultButton())
                                                  : QMessageBox::NoButton;
            box->done(button);
        });
    }

    bool seen() const { return m_seen; }

    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;

private:
    void poll()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w) {
            QTimer::singleShot(5, &m_context, [this] { poll(); });
            return;
        }
        m_seen = true;
        m_act(w);
    }

    Action m_act;
    bool m_seen = false;
    QObject m_context; // stops the polling when the answerer goes away
};

} // namespace kalvoro::test
