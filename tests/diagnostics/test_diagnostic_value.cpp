/*
 * Builds diagnostic mappings, turns them into JSON and compares the dumped text, so that key order
 * and the written form of each value are both fixed.
 */
#include "diagnostics/diagnostic_value.h"

#include <QTest>

using namespace kalvoro;

class TestDiagnosticValue : public QObject
{
    Q_OBJECT

private slots:
    void mappingKeepsFirstPositionOnReplace()
    {
        DiagMapping m{{"a", 1}, {"b", 2}};
        m.set("c", 3);
        // Replacing "a" keeps it in front and may change its kind, here from a number to text,
        // while the new key "c" goes to the end.
        m.set("a", "x");
        QCOMPARE(QString::fromStdString(to_json(m).dump()), QStringLiteral(R"({"a":"x","b":2,"c":3})"));
    }

    void jsonFormOfEveryKind()
    {
        // The float must stay "1.0" and not become "1", and a list and a sequence both turn into
        // arrays.
        DiagMapping m{{"null", nullptr},
                      {"bool", true},
                      {"int", 42},
                      {"float", 1.0},
                      {"text", "ä"},
                      {"list", DiagList{1, "two"}},
                      {"seq", DiagSequence{{3, 4}}},
                      {"map", DiagMapping{{"k", false}}}};
        QCOMPARE(QString::fromStdString(to_json(m).dump()),
                 QString::fromUtf8(R"({"null":null,"bool":true,"int":42,"float":1.0,"text":"ä",)"
                                   R"("list":[1,"two"],"seq":[3,4],"map":{"k":false}})"));
    }
};

QTEST_GUILESS_MAIN(TestDiagnosticValue)
#include "test_diagnostic_value.moc"
