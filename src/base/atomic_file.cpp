#include "base/atomic_file.h"

#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kalvoro {

bool write_file_atomically(const QString &path, const QByteArray &data, QString &error)
{
    QSaveFile file(path);
    // Unbuffered: Qt 6.4's commit() does not report a buffered write that the
    // disk cut short, and would rename the truncated file over the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        error = file.errorString();
        return false;
    }
    // A short write comes back without an error text of Qt's own; the
    // system's reason is in errno right after it.
    errno = 0;
    const qint64 written = file.write(data);
    const int write_errno = errno;
    if (written != data.size()) {
        error =
            (write_errno ? QString::fromLocal8Bit(std::strerror(write_errno)) : file.errorString()) +
            QStringLiteral(" (%1 of %2 bytes written)").arg(std::max<qint64>(written, 0)).arg(data.size());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

} // namespace kalvoro
