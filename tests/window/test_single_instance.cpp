// The single-instance guard against neighbours: another user who takes the
// runtime folder's name, and clients that connect and say nothing.
#include "support/test_files.h"
#include "window/single_instance.h"
#include "window_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kalvoro;
using kalvoro::test::count_breadcrumbs;
using namespace Qt::StringLiterals;

namespace {

// A later start's request, from another thread so that this one keeps serving.
class Requester
{
public:
    explicit Requester(QString name)
        : m_thread([this, name = std::move(name)] {
              QLocalSocket socket;
              socket.connectToServer(name);
              if (!socket.waitForConnected(30000)) {
                  m_done = true;
                  return;
              }
              socket.write("raise\n");
              socket.waitForBytesWritten(30000);
              QByteArray answer;
              while (!answer.contains('\n') && socket.waitForReadyRead(30000)) {
                  answer += socket.readAll();
              }
              m_answer = answer;
              m_done = true;
          })
    {}
    ~Requester() { m_thread.join(); }
    bool done() const { return m_done; }
    QByteArray answer() const { return m_answer; }

private:
    std::atomic<bool> m_done = false;
    QByteArray m_answer;
    std::thread m_thread;
};

// The first start: holds the lock and counts the requests it answers.
bool serving(SingleInstance &instance, int &requests)
{
    if (instance.hand_over()) {
        return false;
    }
    instance.listen([&requests] { ++requests; });
    return instance.listening();
}

int open_descriptors()
{
    return int(
        QDir(u"/proc/self/fd"_s).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// Lowers this process's descriptor limit while it lives.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = soft;
        m_active = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool active() const { return m_active; }

private:
    rlimit m_saved{};
    bool m_active = false;
};

// Once told to go (a line on its input), connects `count` times to the socket
// and holds every connection open, saying nothing, until it is killed. Prints
// how many connected.
void start_idle_clients(QProcess &p, const QString &socket, int count)
{
    const QString script = uR"(
import socket, sys, time
sys.stdin.readline()
held = []
for i in range(int(sys.argv[2])):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(0.2)
    try:
        s.connect(sys.argv[1])
        held.append(s)
    except OSError:
        s.close()
print(len(held), flush=True)
time.sleep(120)
)"_s;
    p.start(u"python3"_s, {u"-c"_s, script, socket, QString::number(count)});
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void privateRuntimeFolder_data()
    {
        QTest::addColumn<QString>("found"); // what stands at kalvoro-<uid> before
        QTest::addColumn<bool>("kept");     // that name is used
        QTest::addRow("nothing") << u"nothing"_s << true;
        QTest::addRow("our folder") << u"ours"_s << true;
        QTest::addRow("our folder, open to others") << u"ours-0755"_s << true;
        QTest::addRow("a link to a folder of ours") << u"link"_s << false;
        QTest::addRow("a file") << u"file"_s << false;
        QTest::addRow("another user's folder") << u"foreign"_s << false;
    }
    void privateRuntimeFolder()
    {
        QFETCH(QString, found);
        QFETCH(bool, kept);
        if (found == u"foreign"_s && ::geteuid() != 0) {
            QSKIP("only root can make a folder for another user");
        }
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString name = root.filePath(u"kalvoro-%1"_s.arg(uint(::getuid())));
        const QByteArray native = QFile::encodeName(name);
        if (found == u"ours"_s) {
            QCOMPARE(::mkdir(native.constData(), 0700), 0);
        } else if (found == u"ours-0755"_s) {
            QCOMPARE(::mkdir(native.constData(), 0700), 0);
            QCOMPARE(::chmod(native.constData(), 0755), 0);
        } else if (found == u"link"_s) {
            QVERIFY(QDir(root.path()).mkdir(u"planted"_s));
            QVERIFY(QFile::link(root.filePath(u"planted"_s), name));
        } else if (found == u"file"_s) {
            QVERIFY(kalvoro::test::write_file(name, "x"));
        } else if (found == u"foreign"_s) {
            QCOMPARE(::mkdir(native.constData(), 0700), 0);
            QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
        }

        const QString dir = private_runtime_dir(root.path());
        QVERIFY(!dir.isEmpty());
        QCOMPARE(dir == name, kept);
        struct stat st = {};
        QCOMPARE(::lstat(QFile::encodeName(dir).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_uid, ::getuid());
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
        if (found == u"link"_s) {
            QVERIFY(QFileInfo(name).isSymLink());
        }
    }

    void lockDoesNotFollowALink()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString victim = dir.filePath(u"victim"_s);
        QVERIFY(kalvoro::test::write_file(victim, "keep"));
        const QString lock = dir.filePath(u"kalvoro.lock"_s);
        QVERIFY(QFile::link(victim, lock));
        ProcessLock process_lock(lock);
        QVERIFY(!process_lock.try_lock());
        QCOMPARE(kalvoro::test::read_file(victim), QByteArray("keep"));
    }

    // Idle clients used to fill the descriptor table; the failed accept then
    // closed the server and removed its socket, and the next start opened a
    // second window on the same file.
    void idleClientsCannotSwitchTheGuardOff()
    {
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        int requests = 0;
        SingleInstance instance(runtime.filePath(u"config.json"_s), runtime.path());
        QVERIFY(serving(instance, requests));

        QProcess idle;
        start_idle_clients(idle, instance.server_name(), 150);
        QVERIFY2(idle.waitForStarted(), qPrintable(idle.errorString()));
        // Room for what the server may hold at once, not for 150 idle peers.
        DescriptorLimit limit(open_descriptors() + 48);
        QVERIFY(limit.active());
        idle.write("go\n");
        QTRY_VERIFY_WITH_TIMEOUT(idle.canReadLine(), 60000);
        // As many as the server takes at once, at least: it was full when the request came.
        QVERIFY(idle.readLine().trimmed().toInt() >= SingleInstance::MAX_PEERS);

        Requester later(instance.server_name());
        QTRY_VERIFY_WITH_TIMEOUT(later.done(), 60000);
        QCOMPARE(later.answer(), QByteArray("ok\n"));
        QCOMPARE(requests, 1);
        QVERIFY(instance.listening());
        QVERIFY(QFileInfo::exists(instance.server_name()));
        QCOMPARE(count_breadcrumbs("single_instance_relisten"), 0);
        idle.kill();
        idle.waitForFinished();
    }

    // Out of descriptors for a moment (for any reason): the failed accept
    // closes the server and removes its socket; it must listen again.
    void serverListensAgainAfterAFailedAccept()
    {
        clear_breadcrumbs_for_tests();
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        int requests = 0;
        SingleInstance instance(runtime.filePath(u"config.json"_s), runtime.path());
        QVERIFY(serving(instance, requests));

        QProcess client;
        client.start(u"python3"_s, {u"-c"_s,
                                    u"import socket,sys,time; sys.stdin.readline(); "
                                    u"s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); "
                                    u"print('in', flush=True); time.sleep(120)"_s,
                                    instance.server_name()});
        QVERIFY(client.waitForStarted());
        std::vector<int> filler;
        {
            DescriptorLimit limit(open_descriptors() + 8);
            QVERIFY(limit.active());
            for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
                filler.push_back(fd);
            }
            client.write("go\n");
            QTRY_COMPARE_WITH_TIMEOUT(count_breadcrumbs("single_instance_relisten"), 1, 30000);
            for (int fd : filler) {
                ::close(fd);
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(instance.listening(), 30000);
        QVERIFY(QFileInfo::exists(instance.server_name()));
        Requester later(instance.server_name());
        QTRY_VERIFY_WITH_TIMEOUT(later.done(), 30000);
        QCOMPARE(later.answer(), QByteArray("ok\n"));
        QCOMPARE(requests, 1);
        client.kill();
        client.waitForFinished();
    }
};

QTEST_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
