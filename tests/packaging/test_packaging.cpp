// The desktop files as shipped, and what an install puts where.
#include "packaging_support.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace kalvoro::packaging;

namespace {

// The root comes from the environment. If the variable is unset, "packaging/x" turns into
// "/packaging/x" and the caller fails on a file that is not there.
QString source_file(const QString &relative)
{
    return qEnvironmentVariable("KALVORO_SOURCE_DIR") + QLatin1Char('/') + relative;
}

// For files that configuring or building generates, such as the metainfo with its version filled
// in.
QString binary_file(const QString &relative)
{
    return qEnvironmentVariable("KALVORO_BINARY_DIR") + QLatin1Char('/') + relative;
}

bool tool_present(const QString &name)
{
    return !QStandardPaths::findExecutable(name).isEmpty();
}

} // namespace

// The slots share no state, so each can be run alone. The two that need an external validator skip
// when it is not installed; the staged install needs a finished build in the binary folder.
class TestPackaging : public QObject
{
    Q_OBJECT

private slots:
    void desktopEntryIsValid()
    {
        if (!tool_present(QStringLiteral("desktop-file-validate"))) {
            QSKIP("desktop-file-validate is not installed");
        }
        const QString file = source_file(QStringLiteral("packaging/") + APP_ID + QStringLiteral(".desktop"));
        const ToolResult r = run_tool(QStringLiteral("desktop-file-validate"), {file});
        // Checked before the exit code, so that a validator that did not start or timed out is
        // reported with its output and not as a bare -1.
        QVERIFY2(r.finished, qPrintable(r.output));
        QCOMPARE(r.exit_code, 0);
        // Warnings leave the exit status at 0; only hints are acceptable.
        QVERIFY2(!r.output.contains(QLatin1String("error:")) && !r.output.contains(QLatin1String("warning:")),
                 qPrintable(r.output));

        const auto entry = read_desktop_entry(file);
        QCOMPARE(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
        QCOMPARE(entry.value(QStringLiteral("Icon")), APP_ID);
        // Field codes are dropped before the comparison, so "kalvoro %U" passes while "kalvoro
        // --flag" does not.
        QCOMPARE(exec_arguments(entry.value(QStringLiteral("Exec"))), QStringList{QStringLiteral("kalvoro")});
    }

    void metainfoIsValid()
    {
        if (!tool_present(QStringLiteral("appstreamcli"))) {
            QSKIP("appstreamcli is not installed");
        }
        const QString file =
            binary_file(QStringLiteral("packaging/") + APP_ID + QStringLiteral(".metainfo.xml"));
        QVERIFY2(QFileInfo::exists(file), qPrintable(file));
        // --no-net leaves out the checks that need a connection, so the result does not depend on
        // the network.
        const ToolResult r = run_tool(QStringLiteral("appstreamcli"),
                                      {QStringLiteral("validate"), QStringLiteral("--no-net"), file});
        QVERIFY2(r.finished, qPrintable(r.output));
        QVERIFY2(r.exit_code == 0, qPrintable(r.output));
    }

    // The configured metainfo names the version being built and the shipped desktop entry.
    void metainfoNamesThisReleaseAndEntry()
    {
        QFile f(binary_file(QStringLiteral("packaging/") + APP_ID + QStringLiteral(".metainfo.xml")));
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
        QXmlStreamReader xml(&f);
        QString id, launchable;
        QStringList versions;
        // Elements are matched by name at any depth, and a later id or launchable replaces an
        // earlier one. readElementText() reads on to the closing tag and raises an error if it
        // meets a child element.
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement) {
                continue;
            }
            if (xml.name() == QLatin1String("id")) {
                id = xml.readElementText();
            } else if (xml.name() == QLatin1String("launchable")) {
                launchable = xml.readElementText();
            } else if (xml.name() == QLatin1String("release")) {
                versions << xml.attributes().value(QLatin1String("version")).toString();
            }
        }
        // atEnd() also turns true on a parse error, so malformed XML ends the loop early and is
        // told apart only here.
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(id, APP_ID);
        QCOMPARE(launchable, APP_ID + QStringLiteral(".desktop"));
        QVERIFY(!versions.isEmpty());
        // Versions are kept in document order, so the release being built must be the first one
        // listed in the metainfo.
        QCOMPARE(versions.first(), QStringLiteral(KALVORO_VERSION));
    }

    void iconIsSquareSvg()
    {
        QFile f(source_file(QStringLiteral("packaging/") + APP_ID + QStringLiteral(".svg")));
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
        QXmlStreamReader xml(&f);
        // Moves to the root element; an empty or malformed file gives false here.
        QVERIFY(xml.readNextStartElement());
        QCOMPARE(xml.name().toString(), QStringLiteral("svg"));
        QCOMPARE(xml.namespaceUri().toString(), QStringLiteral("http://www.w3.org/2000/svg"));
        // Spaces and commas both separate the numbers: "0 0 64 64" and "0,0,64,64" each give four
        // parts, with width and height in box[2] and box[3]. They are compared as text, so "64"
        // and "64.0" would count as different.
        const QStringList box = xml.attributes()
                                    .value(QLatin1String("viewBox"))
                                    .toString()
                                    .split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
        QCOMPARE(box.size(), 4);
        QCOMPARE(box[2], box[3]); // icon themes expect a square
        // Guards against an icon that parses but draws nothing. Only rect and path are counted, so
        // a drawing made of circles alone would fail.
        int shapes = 0;
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement &&
                (xml.name() == QLatin1String("rect") || xml.name() == QLatin1String("path"))) {
                ++shapes;
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QVERIFY(shapes > 0);
    }

    // `cmake --install` into a staging folder lays the files out where the desktop looks for them.
    void stagedInstallLayout()
    {
        QTemporaryDir stage;
        QVERIFY(stage.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // DESTDIR is put in front of the prefix: with a stage of /tmp/s, the program lands in
        // /tmp/s/usr/bin/kalvoro. The real /usr stays untouched and no root rights are needed.
        env.insert(QStringLiteral("DESTDIR"), stage.path());
        const ToolResult r =
            run_tool(QStringLiteral(KALVORO_CMAKE),
                     {QStringLiteral("--install"), qEnvironmentVariable("KALVORO_BINARY_DIR"),
                      QStringLiteral("--prefix"), QStringLiteral("/usr")},
                     120000, env);
        QVERIFY2(r.finished && r.exit_code == 0, qPrintable(r.output));

        const QString root = stage.path();
        const QStringList expected = {
            QStringLiteral("/usr/bin/kalvoro"),
            QStringLiteral("/usr/share/applications/") + APP_ID + QStringLiteral(".desktop"),
            QStringLiteral("/usr/share/metainfo/") + APP_ID + QStringLiteral(".metainfo.xml"),
            QStringLiteral("/usr/share/icons/hicolor/scalable/apps/") + APP_ID + QStringLiteral(".svg"),
            QStringLiteral("/usr/share/doc/kalvoro/LICENSE"),
        };
        // Only presence is checked, so further installed files do not fail this test.
        for (const QString &path : expected) {
            QVERIFY2(QFileInfo(root + path).isFile(), qPrintable(path));
        }
        QVERIFY(QFileInfo(root + QStringLiteral("/usr/bin/kalvoro")).isExecutable());

        // The entry finds its program and its icon inside the same install.
        const auto entry = read_desktop_entry(root + QStringLiteral("/usr/share/applications/") + APP_ID +
                                              QStringLiteral(".desktop"));
        const QStringList exec = exec_arguments(entry.value(QStringLiteral("Exec")));
        QVERIFY(!exec.isEmpty());
        // A bare program name is searched for in the staged usr/bin only; if it is not found
        // there, the empty result fails the comparison.
        QCOMPARE(program_in_root(root, exec.first()), root + QStringLiteral("/usr/bin/kalvoro"));
        // Icon holds a theme name without folder or extension, so both are added to reach the
        // file.
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/usr/share/icons/hicolor/scalable/apps/") +
                                  entry.value(QStringLiteral("Icon")) + QStringLiteral(".svg")));
    }
};

QTEST_GUILESS_MAIN(TestPackaging)
#include "test_packaging.moc"
