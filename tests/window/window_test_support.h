#pragma once

// Helpers shared by the window tests: files in a temporary folder and answers to
// modal dialogs, given the way a person would (never by changing the product).

#include "diagnostics/breadcrumbs.h"
#include "support/modal_answerer.h"
#include "support/test_files.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

namespace kalvoro::test {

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

} // namespace kalvoro::test
