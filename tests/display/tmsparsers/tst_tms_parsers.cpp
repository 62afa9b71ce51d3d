// The readers of the OBU's announcement files over small asset folders in
// fixtures/: which destination files are read or skipped and why, which
// destination id wins, and how missing names and unreadable files end.
#include "display/TmsParsers.h"

#include "support/MqttTestLog.h"

#include <QtTest>

using testsupport::MqttTestLog;

namespace {

// Every line the readers log starts with this prefix. lines() keeps only tagged lines and strips
// the prefix, so the expected strings below are written without it.
const QString Tag = QStringLiteral("[announcer::tms_parser] ");

// VEK_TEST_SOURCE_DIR is pasted in as a string literal at compile time. Expected log lines build
// their paths through this same function, so they match the readers' paths character for
// character.
QString fixture(const QString& name)
{
    return QStringLiteral(VEK_TEST_SOURCE_DIR "/fixtures/") + name;
}

// "1010=tsa.mp3|nsa.mp3;1020=|nsa.mp3", in ascending stop code.
QString text(const TmsParsers::StopAnnouncementFiles& files)
{
    QStringList entries;
    // A missing file name stays empty, so a stop with no TSA prints as "1020=|nsa.mp3".
    for (const auto& entry : files)
        entries << QStringLiteral("%1=%2|%3").arg(entry.first).arg(entry.second.first, entry.second.second);
    return entries.join(QLatin1Char(';'));
}

// The id form uses the same layout with integers, so an id the reader left at 0 prints as 0, as in
// "1020=0|41", rather than as an empty field.
QString text(const TmsParsers::StopAnnouncementIds& ids)
{
    QStringList entries;
    for (const auto& entry : ids)
        entries << QStringLiteral("%1=%2|%3").arg(entry.first).arg(entry.second.first).arg(entry.second.second);
    return entries.join(QLatin1Char(';'));
}

// The log lines of the readers, without their tag, at or above the level.
QStringList lines(const MqttTestLog& log, QtMsgType level = QtDebugMsg)
{
    // Qt's message types are not ordered by severity.
    const auto rank = [](QtMsgType type) {
        // The switch gives each type a number that grows with severity, so the >= below means
        // "this level or worse".
        switch (type) {
        case QtDebugMsg: return 0;
        case QtInfoMsg: return 1;
        case QtWarningMsg: return 2;
        case QtCriticalMsg: return 3;
        case QtFatalMsg: return 4;
        }
        // An unknown message type ranks as debug and so appears only when all levels are asked
        // for.
        return 0;
    };
    QStringList result;
    // Lines from other components lack the prefix and are dropped here.
    for (const MqttTestLog::Entry& entry : log.entries())
        if (entry.text.startsWith(Tag) && rank(entry.type) >= rank(level))
            result << entry.text.mid(Tag.size());
    return result;
}

} // namespace

// Most slots create a fresh MqttTestLog just before the call under test and read it afterwards, so
// the checked lines are those of that call.
class TestTmsParsers : public QObject
{
    Q_OBJECT
private slots:
    void routeIndex_data();
    void routeIndex();
    void destinationFilesReadOrSkipped();
    void largestDestinationIdWins();
    void paJsonFirstRecordingAudioOnly();
    void assetData_data();
    void assetData();
};

// Only the first row yields indexes; the other four give an empty list and differ only in the
// second log line. The expected order 10, 12, …, 26, 3 ends in 3, so the list keeps the file's
// order and is not sorted.
void TestTmsParsers::routeIndex_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QList<int>>("indexes");
    QTest::addColumn<QString>("lastLine");

    QTest::newRow("listed") << "full" << QList<int>{10, 12, 20, 21, 22, 23, 24, 25, 26, 3}
                            << "route-index.json contained 10 indexes";
    QTest::newRow("empty object") << "empty_index" << QList<int>()
                                  << "route-index.json contained 0 indexes";
    QTest::newRow("missing") << "no_index" << QList<int>()
                             << "Could not open " + fixture("no_index/route-index.json");
    QTest::newRow("not json") << "bad_index" << QList<int>()
                              << "Could not parse " + fixture("bad_index/route-index.json");
    QTest::newRow("no indexes") << "no_indexes_key" << QList<int>()
                                << fixture("no_indexes_key/route-index.json") + " does not contain indexes";
}

void TestTmsParsers::routeIndex()
{
    QFETCH(QString, folder);
    QFETCH(QList<int>, indexes);
    QFETCH(QString, lastLine);

    MqttTestLog log;
    // The reader returns a std::vector; it is copied into a QList so QCOMPARE can compare it with
    // the data column and print both on failure.
    const std::vector<int> read = TmsParsers::routeIndex(fixture(folder));
    QCOMPARE(QList<int>(read.cbegin(), read.cend()), indexes);
    const QStringList logged = lines(log);
    // Each case logs exactly two lines, "Parsing <path>" and then the outcome, and nothing else at
    // any level.
    QCOMPARE(logged.size(), 2);
    QCOMPARE(logged.first(), "Parsing " + fixture(folder + "/route-index.json"));
    QCOMPARE(logged.last(), lastLine);
}

// Expects one line per file in the "full" folder. Skips are checked with contains(), so their
// order is not tested. 12.backup.json gets as far as the route check: its name starts with 12,
// which is in the index list, so only that leading integer is compared. The destination id is
// taken from the content: 26.json reports id=30.
void TestTmsParsers::destinationFilesReadOrSkipped()
{
    const QString dir = fixture(QStringLiteral("full"));
    MqttTestLog log;
    const auto indexes = TmsParsers::routeIndex(dir);
    TmsParsers::destinations(dir, indexes, 712);
    const QStringList logged = lines(log);

    const auto skipped = [&](const QString& file, const QString& reason) {
        return "Skipping '" + dir + "/" + file + "': " + reason;
    };
    const QStringList expected{
        skipped("pa.json", "Filename does not start with integer"),
        skipped("route-index.json", "Filename does not start with integer"),
        skipped("x12.json", "Filename does not start with integer"),
        skipped("99.json", "Not in known index list"),
        skipped("12.backup.json", "PublicRouteId does not match. Expected 712, has 800"),
        skipped("20.json", "is not an array"),
        skipped("21.json", "size of array is not 1"),
        skipped("22.json", "item 1 is not object"),
        skipped("23.json", "does not contain 'routeCode'"),
        skipped("24.json", "Could not parse json"),
        // A routeCode given as a number reads 0.
        skipped("25.json", "PublicRouteId does not match. Expected 712, has 0"),
        "Scanning *.json files for PublicRouteId = 712",
        "Found destination file with PublicRouteId=712 (id=3): " + dir + "/3.json",
        "Destination file '" + dir + "/3.json' contained 4 announcements",
        "Found destination file with PublicRouteId=712 (id=10): " + dir + "/10.json",
        "Destination file '" + dir + "/10.json' contained 4 announcements",
        "Found destination file with PublicRouteId=712 (id=30): " + dir + "/26.json",
        "Destination file '" + dir + "/26.json' did not contain any announcements",
    };
    // QVERIFY2 names the first expected line that is missing.
    for (const QString& line : expected)
        QVERIFY2(logged.contains(line), qPrintable(line));
    // Skips of a file name are debug lines; the name never counts as opened.
    QVERIFY(!lines(log, QtInfoMsg).contains(skipped("99.json", "Not in known index list")));
}

// Among the files whose route matches, the one with the largest destination id that has
// announcements is chosen; 26.json has id 30 but no announcements.
void TestTmsParsers::largestDestinationIdWins()
{
    const QString dir = fixture(QStringLiteral("full"));
    const auto indexes = TmsParsers::routeIndex(dir);
    {
        MqttTestLog log;
        // 26.json (id 30) holds no announcement and adds nothing: 10 is largest.
        QCOMPARE(text(TmsParsers::destinations(dir, indexes, 712)),
                 QStringLiteral("1010=100|101;1020=0|41;1040=999|0"));
        const QStringList logged = lines(log);
        // indexOf gives -1 when the header is absent; the QVERIFY stops the test before mid()
        // reads from a bogus position.
        const int found = logged.indexOf(QStringLiteral("Found the following 2 indexes:"));
        QVERIFY(found >= 0);
        // After the header come the candidate ids in ascending order, then the choice.
        QCOMPARE(logged.mid(found + 1, 3),
                 (QStringList{"  - 3", "  - 10", "Selecting index 10 with 3 announcements"}));
    }
    {
        // An unknown route gives an empty map and a critical line, not a warning.
        MqttTestLog log;
        QVERIFY(TmsParsers::destinations(dir, indexes, 555).empty());
        QVERIFY(lines(log, QtCriticalMsg).contains("No announcements found for PublicRouteId=555"));
    }
    // The same index list without 10: the older destination of the route.
    std::vector<int> without10;
    // copy_if keeps the order and drops only 10. That leaves 3.json, whose stops 1010 and 1090
    // become the result.
    std::copy_if(indexes.cbegin(), indexes.cend(), std::back_inserter(without10),
                 [](int index) { return index != 10; });
    QCOMPARE(text(TmsParsers::destinations(dir, without10, 712)), QStringLiteral("1010=100|101;1090=100|101"));
}

void TestTmsParsers::paJsonFirstRecordingAudioOnly()
{
    MqttTestLog log;
    // pa.json maps announcement ids to audio file names for all routes together. Key 50 has no
    // announcements and 5051 is not audio, so both are warned about and left out, leaving 3
    // entries.
    const std::map<int, QString> names = TmsParsers::paJson(fixture(QStringLiteral("full")));
    QCOMPARE(names, (std::map<int, QString>{{41, QStringLiteral("nsa-1020.mp3")},
                                            {100, QStringLiteral("tsa-1010.mp3")},
                                            {101, QStringLiteral("nsa-1010.mp3")}}));
    const QStringList warnings = lines(log, QtWarningMsg);
    QCOMPARE(warnings, (QStringList{"Key 50 does not contain any announcements",
                                    "Announcement '5051' is not of type 'audio(7): ignoring'"}));
    QCOMPARE(lines(log, QtInfoMsg).last(), QStringLiteral("pa.json contained 3 announcements for all routes"));
}

// The problems column lists warnings and criticals in logged order, so extra or reordered lines
// fail the row.
void TestTmsParsers::assetData_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("route");
    QTest::addColumn<QString>("files");
    QTest::addColumn<QStringList>("problems"); // warnings and criticals, in order

    const QString tsaMissing = QStringLiteral("pa.json did not contain an audio TSA for (PublicRouteId=%1)");
    const QString nsaMissing = QStringLiteral("pa.json did not contain an audio NSA for (PublicRouteId=%1)");
    const QStringList paWarnings{"Key 50 does not contain any announcements",
                                 "Announcement '5051' is not of type 'audio(7): ignoring'"};
    // Traced for route 712: the destinations give 1010=100|101, 1020=0|41 and 1040=999|0. Ids 100,
    // 101 and 41 have names. Id 0 and id 999 do not, so 1020 loses its TSA and 1040 both names.
    // That gives two TSA warnings (0 and 999) and one NSA warning (0).
    QTest::newRow("route 712")
        << "full" << 712 << "1010=tsa-1010.mp3|nsa-1010.mp3;1020=|nsa-1020.mp3;1040=|"
        << QStringList{"Destination file '" + fixture("full/26.json") + "' did not contain any announcements"}
               + paWarnings + QStringList{tsaMissing.arg(712), tsaMissing.arg(712), nsaMissing.arg(712)};
    // Route 800 is found only in 12.backup.json, so a name with two dots is still read when its
    // leading integer is listed.
    QTest::newRow("name with two dots") << "full" << 800 << "5=tsa-1010.mp3|"
                                        << paWarnings + QStringList{nsaMissing.arg(800)};
    // 25.json holds a numeric routeCode, which reads as 0, so route 0 matches it.
    QTest::newRow("numeric route code matches 0") << "full" << 0 << "7=tsa-1010.mp3|"
                                                  << paWarnings + QStringList{nsaMissing.arg(0)};
    QTest::newRow("unknown route")
        << "full" << 555 << "" << QStringList{"No announcements found for PublicRouteId=555"};
    QTest::newRow("no route index") << "no_index" << 712 << ""
                                    << QStringList{"Could not open " + fixture("no_index/route-index.json")};
    // An index file with no indexes stops the work quietly: an empty result and no warning at all.
    QTest::newRow("empty route index") << "empty_index" << 712 << "" << QStringList();
    // Without the absas key, pa.json yields nothing and the reader reports that no announcements
    // were found.
    QTest::newRow("no absas") << "no_absas" << 712 << ""
                              << QStringList{fixture("no_absas/pa.json") + " does not contain absas",
                                             "No announcements were found"};
}

void TestTmsParsers::assetData()
{
    QFETCH(QString, folder);
    QFETCH(int, route);
    QFETCH(QString, files);
    QFETCH(QStringList, problems);

    MqttTestLog log;
    QCOMPARE(text(TmsParsers::assetData(fixture(folder), route)), files);
    QCOMPARE(lines(log, QtWarningMsg), problems);
    // Nothing past an unusable index file is read.
    if (folder == QLatin1String("no_index") || folder == QLatin1String("empty_index"))
        QVERIFY(log.texts(Tag + QStringLiteral("Scanning")).isEmpty());
}

// No GUI application is built; the readers only touch files and the log.
QTEST_GUILESS_MAIN(TestTmsParsers)
#include "tst_tms_parsers.moc"
