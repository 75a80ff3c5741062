/*
 * Checks how a tile's icon is found and stored: the domain taken from a URL, the file name built
 * from it for a platform, and the download itself. Each _data function supplies the rows for the
 * test of the same name. The download cases work on a temporary folder and a local server whose
 * answers are set per path before the fetch, then compare the returned path, the folder's content
 * and, in most cases, the requests the server recorded. The rule they share is that a fetch
 * replaces the icon file whole or leaves the folder as it was.
 */
#include "base/platform.h"
#include "config/config_store.h"
#include "editor/favicon.h"
#include "favicon_test_server.h"
#include "launch/system_context.h"
#include "support/test_files.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;

namespace {

// Built on first use, once the application exists.
const QByteArray &icon_bytes()
{
    static const QByteArray bytes = png_icon_bytes();
    return bytes;
}
// Plain text that differs from any PNG, so a comparison tells at once whether the old file was
// replaced.
const QByteArray OLD_BYTES = "an earlier icon";

// A PNG of random pixels, which barely compresses: about 4 bytes per pixel.
QByteArray noisy_png(int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    // The side length is the seed, so a given size yields the same pixels on every run.
    QRandomGenerator random(side);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            image.setPixel(x, y, random.generate());
        }
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// Every file of the folder with its content.
QMap<QString, QByteArray> folder_state(const QString &dir)
{
    QMap<QString, QByteArray> out;
    // Hidden files are listed too, so a temporary file left behind by a failed fetch changes the
    // result.
    const QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        out.insert(name, read_file(QDir(dir).filePath(name), "<missing>"));
    }
    return out;
}

} // namespace

class TestFavicon : public QObject
{
    Q_OBJECT

private slots:
    void guessDomain_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("domain");
        QTest::addRow("host") << u"https://h/p"_s << u"h"_s;
        QTest::addRow("port stays") << u"https://h:81/p"_s << u"h:81"_s;
        QTest::addRow("user information dropped") << u"https://user:secret@h:81/p"_s << u"h:81"_s;
        // The user information here is "a@b", as the last @ ends it. The host keeps its capitals.
        QTest::addRow("after the last @") << u"https://a@b@Host.Example/"_s << u"Host.Example"_s;
        QTest::addRow("letter case as written") << u"HTTP://WWW.Example.COM"_s << u"WWW.Example.COM"_s;
        QTest::addRow("network-path reference") << u"//h/p"_s << u"h"_s;
        QTest::addRow("bracketed address") << u"http://[::1]:8080/x"_s << u"[::1]:8080"_s;
        QTest::addRow("no network location") << u"h/p"_s << QString();
        // Without "//" there is no network location: "localhost" stands where a scheme would. An
        // empty domain later means that no icon is requested.
        QTest::addRow("host and port read as a scheme") << u"localhost:3000"_s << QString();
        QTest::addRow("empty") << QString() << QString();
        QTest::addRow("empty network location") << u"https:///p"_s << QString();
        // A URL that cannot be split gives the same empty answer as one without a host, not an
        // error.
        QTest::addRow("unclosed bracket") << u"https://[::1/p"_s << QString();
    }
    void guessDomain()
    {
        QFETCH(QString, url);
        QFETCH(QString, domain);
        QCOMPARE(guess_domain(url), domain);
    }

    void fileName_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("name");
        QTest::addRow("plain") << u"linux"_s << u"h"_s << 128 << u"h_128.png"_s;
        QTest::addRow("other size") << u"linux"_s << u"h"_s << 64 << u"h_64.png"_s;
        QTest::addRow("port kept off Windows") << u"linux"_s << u"h:81"_s << 128 << u"h:81_128.png"_s;
        // The colon of "h:81" becomes an underscore here, giving "h_81_128.png", while the row
        // above keeps it for Linux.
        QTest::addRow("colon mapped on Windows") << u"win32"_s << u"h:81"_s << 128 << u"h_81_128.png"_s;
        QTest::addRow("Windows-only characters") << u"win32"_s << u"a*b?c|d"_s << 128 << u"a_b_c_d_128.png"_s;
        QTest::addRow("same characters kept elsewhere") << u"darwin"_s << u"a*b"_s << 128 << u"a*b_128.png"_s;
        QTest::addRow("slashes") << u"linux"_s << u"a/b\\c"_s << 128 << u"a_b_c_128.png"_s;
        // Each leading dot and the slash turn into one underscore: "../x" becomes "___x". The name
        // can therefore not climb out of the icon folder, and dots further in, as in the next row,
        // do no harm and stay.
        QTest::addRow("leading dots") << u"linux"_s << u"../x"_s << 128 << u"___x_128.png"_s;
        QTest::addRow("inner dots kept") << u"linux"_s << u"a..b"_s << 128 << u"a..b_128.png"_s;
        // "%2" and "%1" are also placeholders of QString::arg, so a name put together with chained
        // arg() calls would come out garbled for this domain.
        QTest::addRow("percent signs stay text")
            << u"linux"_s << u"ok4%2Fx%1"_s << 128 << u"ok4%2Fx%1_128.png"_s;
        QTest::addRow("control character") << u"linux"_s << u"a\nb"_s << 128 << u"a_b_128.png"_s;
    }
    void fileName()
    {
        QFETCH(QString, platform);
        QFETCH(QString, domain);
        QFETCH(int, size);
        QFETCH(QString, name);
        QCOMPARE(favicon_file_name(domain, size, Platform(platform)), name);
    }

    void fetchStoresAnswer_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("redirect");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("file");
        QTest::addRow("host") << u"https://h/p?q=1"_s << false << u"h"_s << u"h_128.png"_s;
        QTest::addRow("user information and port")
            << u"https://user:secret@h:81/p"_s << false << u"h:81"_s << u"h:81_128.png"_s;
        // These characters separate query fields. They must be escaped in the request, or the
        // server would read a second "sz" field instead of one long domain; the query comparison
        // in the test catches that.
        QTest::addRow("delimiters in the host stay in the value")
            << u"https://a&sz=1;b=2/x"_s << false << u"a&sz=1;b=2"_s << u"a&sz=1;b=2_128.png"_s;
        // The escape must not be decoded on the way: "%2F" read as a slash would change both the
        // value sent and the file name.
        QTest::addRow("percent escape in the host stays text")
            << u"https://ok4%2Fx/"_s << false << u"ok4%2Fx"_s << u"ok4%2Fx_128.png"_s;
        QTest::addRow("after a redirect") << u"https://h/p"_s << true << u"h"_s << u"h_128.png"_s;
    }
    void fetchStoresAnswer()
    {
        QFETCH(QString, url);
        QFETCH(bool, redirect);
        QFETCH(QString, domain);
        QFETCH(QString, file);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        FaviconTestServer server;
        QVERIFY(server.listening());
        if (redirect) {
            // The redirect has a body of its own, "moved", so storing the first answer instead of
            // the final one would show up in the content check.
            server.answers.insert("/s2/favicons", {HttpAnswer::Whole, 302, "moved", "/elsewhere/icon"});
            server.answers.insert("/elsewhere/icon", {HttpAnswer::Whole, 200, icon_bytes(), {}});
        } else {
            server.answers.insert("/s2/favicons", {HttpAnswer::Whole, 200, icon_bytes(), {}});
        }
        // The same name fetched again: the new answer replaces the old file.
        QVERIFY(write_file(dir.filePath(file), OLD_BYTES));

        const auto stored = fetch_favicon_from(server.base(), dir.path(), url);

        QCOMPARE(stored, std::optional<QString>(dir.filePath(file)));
        QCOMPARE(read_file(dir.filePath(file), "<missing>"), icon_bytes());
        // Exactly one file may remain, which also rules out a leftover temporary file next to the
        // icon.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{file});

        // A redirect costs one request more, and the first one is still the query to the service.
        QCOMPARE(server.requests.size(), redirect ? 2 : 1);
        const HttpRequest &first = server.requests.first();
        QCOMPARE(first.path, QByteArray("/s2/favicons"));
        // The list is ordered, so the domain has to come before the size. The 128 is the same
        // number that ends the file name.
        const QList<QPair<QString, QString>> expected{{u"domain"_s, domain}, {u"sz"_s, u"128"_s}};
        QCOMPARE(decoded_query(first.query), expected);
        // The whole request head is searched, for the redirected request as well, so credentials
        // from the tile's URL may not leak through any header.
        for (const HttpRequest &r : server.requests) {
            QVERIFY2(!r.head.contains("secret") && !r.head.contains("user"), r.head.constData());
        }
    }

    void fetchFailureLeavesFolder_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<HttpAnswer>("answer");
        // How many requests the server should see: 0 when no domain can be taken from the URL, 2
        // when a redirect is followed, otherwise 1.
        QTest::addColumn<int>("requests");
        const QString url = u"https://h/p"_s;
        QTest::addRow("not found") << url << HttpAnswer{HttpAnswer::Whole, 404, "no icon", {}} << 1;
        // The body is a valid icon, so the status code alone has to cause the refusal.
        QTest::addRow("server error") << url << HttpAnswer{HttpAnswer::Whole, 500, icon_bytes(), {}} << 1;
        QTest::addRow("redirect to a missing page")
            << url << HttpAnswer{HttpAnswer::Whole, 301, {}, "/gone"} << 2;
        QTest::addRow("connection closed mid-body")
            << url << HttpAnswer{HttpAnswer::Cut, 200, icon_bytes(), {}} << 1;
        // One byte past the limit, the smallest body that the cap must turn away.
        QTest::addRow("body over the size cap")
            << url << HttpAnswer{HttpAnswer::Whole, 200, QByteArray(FAVICON_MAX_BYTES + 1, 'x'), {}} << 1;
        // Answers that are no image: stored, they would give the tile no icon at all.
        QTest::addRow("web page")
            << url << HttpAnswer{HttpAnswer::Whole, 200, "<!doctype html><html>no icon</html>", {}} << 1;
        QTest::addRow("empty success") << url << HttpAnswer{HttpAnswer::Whole, 200, {}, {}} << 1;
        QTest::addRow("no content") << url << HttpAnswer{HttpAnswer::Whole, 204, {}, {}} << 1;
        // The length is given because the text contains zero bytes, at which a plain C string
        // would end: 8 bytes of signature, 2 zeros and 16 letters and spaces make 26.
        QTest::addRow("PNG signature, then no image")
            << url
            << HttpAnswer{HttpAnswer::Whole, 200, QByteArray("\x89PNG\r\n\x1a\n\0\0not really a png", 26), {}}
            << 1;
        // A PNG signature takes 8 bytes and the header chunk 25, so 40 bytes hold a complete
        // header but no pixel data. Looking at the start of the file is not enough to refuse this
        // one.
        QTest::addRow("image cut short")
            << url << HttpAnswer{HttpAnswer::Whole, 200, png_icon_bytes(64, 64).left(40), {}} << 1;
        // The server accepts the request and stays silent, so the fetch has to give up by itself
        // for this row to end.
        QTest::addRow("answer never comes") << url << HttpAnswer{HttpAnswer::Silent, 200, {}, {}} << 1;
        QTest::addRow("empty URL") << QString() << HttpAnswer{} << 0;
        QTest::addRow("no network location") << u"h/p"_s << HttpAnswer{} << 0;
        QTest::addRow("URL that cannot be split") << u"https://[::1/p"_s << HttpAnswer{} << 0;
    }
    void fetchFailureLeavesFolder()
    {
        QFETCH(QString, url);
        QFETCH(HttpAnswer, answer);
        QFETCH(int, requests);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(write_file(dir.filePath(u"h_128.png"_s), OLD_BYTES));
        const auto before = folder_state(dir.path());
        FaviconTestServer server;
        QVERIFY(server.listening());
        server.answers.insert("/s2/favicons", answer);

        QCOMPARE(fetch_favicon_from(server.base(), dir.path(), url), std::nullopt);

        QCOMPARE(folder_state(dir.path()), before);
        QCOMPARE(server.requests.size(), requests);
    }

    void fetchIntoUnwritableFolderGivesNothing()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        FaviconTestServer server;
        server.answers.insert("/s2/favicons", {HttpAnswer::Whole, 200, icon_bytes(), {}});
        const QString missing = dir.filePath(u"no-such-folder"_s);
        QCOMPARE(fetch_favicon_from(server.base(), missing, u"https://h/"_s), std::nullopt);
        // The answer was requested before the write failed, and the missing folder is not created
        // on the way. Callers have to make the icon folder themselves.
        QCOMPARE(server.requests.size(), 1);
        QVERIFY(!QFileInfo::exists(missing));
    }

    void fullDiskKeepsEarlierIcon_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("limit");
        // Below a write buffer the whole icon is held back until the commit.
        QTest::addRow("icon smaller than a write buffer") << 24 << 1024;
        // Random pixels take about 4 bytes each, so this icon has some 65536 bytes against a limit
        // of 4096, and the one above about 2304 against 1024. Both are sure to hit the limit.
        QTest::addRow("icon larger than a write buffer") << 128 << 4096;
    }
    void fullDiskKeepsEarlierIcon()
    {
        QFETCH(int, side);
        QFETCH(int, limit);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(write_file(dir.filePath(u"h_128.png"_s), OLD_BYTES));
        const auto before = folder_state(dir.path());
        const QByteArray icon = noisy_png(side);
        // If the icon fitted under the limit, the write would succeed and the case would test
        // nothing.
        QVERIFY(icon.size() > limit);
        FaviconTestServer server;
        server.answers.insert("/s2/favicons", {HttpAnswer::Whole, 200, icon, {}});

        // Declared outside the block so that the result outlives the limit, which must be lifted
        // before the second fetch below.
        std::optional<QString> stored;
        {
            // A file size limit stands in for a full disk.
            FileSizeLimit full{rlim_t(limit)};
            QVERIFY(full.active());
            stored = fetch_favicon_from(server.base(), dir.path(), u"https://h/"_s);
        }
        QCOMPARE(stored, std::nullopt);
        QCOMPARE(folder_state(dir.path()), before);

        // Without the limit the same answer is stored: the limit alone made it fail.
        QCOMPARE(fetch_favicon_from(server.base(), dir.path(), u"https://h/"_s),
                 std::optional<QString>(dir.filePath(u"h_128.png"_s)));
        QCOMPARE(read_file(dir.filePath(u"h_128.png"_s)), icon);
    }

    void fetchWithoutServerGivesNothing()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Keeps the address after its server is gone, so the fetch meets a port where nobody
        // listens.
        QUrl closed;
        {
            FaviconTestServer gone; // its port is free again once it is destroyed
            closed = gone.base();
        }
        QCOMPARE(fetch_favicon_from(closed, dir.path(), u"https://h/"_s), std::nullopt);
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    void fetchUsesIconFolderAndService()
    {
        // The built-in service is asked over HTTPS.
        const QUrl builtin = SystemContext().favicon_service;
        QCOMPARE(builtin.scheme(), u"https"_s);
        QVERIFY(!builtin.host().isEmpty());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString icons = dir.filePath(u"icons"_s);
        QVERIFY(QDir().mkpath(icons));
        // fetch_favicon takes no folder and finds it through the paths set here, so this call has
        // to come before it. The icons folder must exist by then too.
        set_app_paths(dir.path());
        FaviconTestServer server;
        server.answers.insert("/s2/favicons", {HttpAnswer::Whole, 200, icon_bytes(), {}});
        const auto stored = fetch_favicon(server.base(), u"https://h/p"_s);

        QCOMPARE(stored, std::optional<QString>(QDir(icons).filePath(u"h_128.png"_s)));
        // Reading through stored needs no check of its own: the comparison above returns from the
        // test when it is empty.
        QCOMPARE(read_file(*stored, "<missing>"), icon_bytes());
        QCOMPARE(server.requests.size(), 1);
    }
};

// Starts only a core application, so these tests need no display. QImage works without one.
QTEST_GUILESS_MAIN(TestFavicon)
#include "test_favicon.moc"
