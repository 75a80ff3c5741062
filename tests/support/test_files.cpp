/*
 * Small helpers for tests that write, read back and run files, plus a guard that makes writes fail
 * at a chosen size. The script writer builds on the plain writer. The helpers report failure
 * through their return value, so the caller has to check it.
 */
#include "support/test_files.h"

#include <QFile>

#include <csignal>

namespace kalvoro::test {

QByteArray read_file(const QString &path, const QByteArray &if_unreadable)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : if_unreadable;
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // `QFile` buffers what it is given, so a full disk may show only when the buffer is flushed.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
}

bool write_script(const QString &path, const QByteArray &body)
{
    return write_file(path, "#!/bin/sh\n" + body) &&
           QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

#if !defined(_WIN32)
FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    if (::getrlimit(RLIMIT_FSIZE, &m_saved) != 0) {
        return;
    }
    // The default action of SIGXFSZ ends the process, so it is ignored before the limit drops.
    m_saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit moves, so the old one can be put back.
    rlimit lowered = m_saved;
    lowered.rlim_cur = bytes;
    m_active = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    if (m_active) {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
    }
    std::signal(SIGXFSZ, m_saved_handler);
}
#endif

} // namespace kalvoro::test
