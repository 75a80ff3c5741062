/*
 * Reads a whole file into memory under a byte limit, through POSIX calls or, on Windows, through
 * QFile. The POSIX version opens first and judges the open descriptor, so the file it checks is
 * the file it reads; the Windows version asks about the path before opening it. Both leave room
 * for one byte beyond the limit, which is how a file that outgrew its reported size is noticed.
 * Failures are built by failure(), so they carry a reason and no bytes.
 */
#include "base/file_read.h"

#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kalvoro {

namespace {

FileRead failure(FileRead::Status status, QString reason)
{
    FileRead result;
    result.status = status;
    result.reason = std::move(reason);
    return result;
}

// Whole megabytes are named as such: 5242880 gives "larger than 5 MB", while 1000 gives "larger
// than 1000 bytes".
FileRead too_large(qint64 max_bytes)
{
    constexpr qint64 MB = 1024 * 1024;
    return failure(FileRead::Status::TooLarge, max_bytes % MB == 0
                                                   ? QStringLiteral("larger than %1 MB").arg(max_bytes / MB)
                                                   : QStringLiteral("larger than %1 bytes").arg(max_bytes));
}

} // namespace

#ifndef Q_OS_WIN

FileRead read_regular_file(const QString &path, qint64 max_bytes)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO for reading otherwise waits for a writer.
    int fd = -1;
    do {
        fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Saved at once, since later library calls may overwrite errno.
        const int err = errno;
        return failure(err == ENOENT ? FileRead::Status::Missing : FileRead::Status::Unreadable,
                       QString::fromLocal8Bit(std::strerror(err)));
    }
    // Closes the descriptor on every return below, including those inside the read loop.
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st = {};
    if (::fstat(fd, &st) != 0) {
        return failure(FileRead::Status::Unreadable, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!S_ISREG(st.st_mode)) {
        const char *kind = S_ISDIR(st.st_mode)    ? "a directory"
                           : S_ISFIFO(st.st_mode) ? "a FIFO"
                           : S_ISSOCK(st.st_mode) ? "a socket"
                                                  : "a device";
        return failure(FileRead::Status::NotRegular,
                       QStringLiteral("not a regular file (%1)").arg(QLatin1String(kind)));
    }
    // An early refusal only; growth after this point is caught in the loop.
    if (st.st_size > max_bytes) {
        return too_large(max_bytes);
    }
    // Regular files never block; back to plain reads for clarity of errors.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    FileRead result;
    result.status = FileRead::Status::Ok;
    // The spare byte gives the read that finds the end somewhere to go: a 100-byte file fills 100
    // of 101, and the next read returns 0 without another resize.
    result.bytes.resize(qsizetype(st.st_size) + 1);
    qint64 filled = 0;
    for (;;) {
        // Here filled is at most max_bytes unless the file is too large, so the new size always
        // exceeds it. A full buffer would make read() ask for 0 bytes, and the 0 it returns would
        // pass for the end of the file.
        if (filled == result.bytes.size()) {
            if (filled > max_bytes) {
                return too_large(max_bytes);
            }
            // It grew since fstat: read on, still bounded.
            result.bytes.resize(qsizetype(std::min<qint64>(max_bytes + 1, filled * 2 + 4096)));
        }
        const ssize_t n = ::read(fd, result.bytes.data() + filled, std::size_t(result.bytes.size() - filled));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failure(FileRead::Status::Unreadable, QString::fromLocal8Bit(std::strerror(errno)));
        }
        if (n == 0) {
            break;
        }
        filled += n;
    }
    if (filled > max_bytes) {
        return too_large(max_bytes);
    }
    result.bytes.truncate(qsizetype(filled));
    return result;
}

#else

FileRead read_regular_file(const QString &path, qint64 max_bytes)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        return failure(FileRead::Status::Missing, QStringLiteral("no such file"));
    }
    if (!info.isFile()) {
        return failure(FileRead::Status::NotRegular, info.isDir()
                                                         ? QStringLiteral("not a regular file (a directory)")
                                                         : QStringLiteral("not a regular file"));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return failure(FileRead::Status::Unreadable, file.errorString());
    }
    if (file.size() > max_bytes) {
        return too_large(max_bytes);
    }
    FileRead result;
    result.bytes = file.read(max_bytes + 1);
    // QFile's read cannot tell an error from the end of the file in its return value, so the error
    // state is asked separately.
    if (file.error() != QFileDevice::NoError) {
        return failure(FileRead::Status::Unreadable, file.errorString());
    }
    if (result.bytes.size() > max_bytes) {
        return too_large(max_bytes);
    }
    result.status = FileRead::Status::Ok;
    return result;
}

#endif

} // namespace kalvoro
