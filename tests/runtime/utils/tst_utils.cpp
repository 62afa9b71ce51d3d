/*
 * Data-driven Qt tests of the Utils path helpers: each *_data slot builds rows of input and
 * expected output, and QtTest runs the paired slot once per row, which fetches the row, converts
 * QString to std::string, calls the helper and compares the converted result.
 */
#include "runtime/Utils.h"

#include <QtTest>

class TestUtils : public QObject
{
    Q_OBJECT
private slots:
    void filename_data();
    void filename();
    void path_data();
    void path();
    void combine_data();
    void combine();
};

void TestUtils::filename_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nested") << "a/b/c.wav" << "c.wav";
    // A name ending in a separator yields an empty filename, not the last directory.
    QTest::newRow("trailing separator") << "dir/" << "";
    QTest::newRow("bare name") << "c.wav" << "c.wav";
    // Backslash counts as a separator too, alone or mixed with slashes.
    QTest::newRow("backslash") << "a\\b\\c.wav" << "c.wav";
    QTest::newRow("mixed") << "a/b\\c.wav" << "c.wav";
}

void TestUtils::filename()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(Utils::getFilenameFromFilepath(input.toStdString())), expected);
}

void TestUtils::path_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nested") << "a/b/c.wav" << "a/b";
    QTest::newRow("root file") << "/c.wav" << "";
    // With no separator, the whole input comes back rather than an empty path.
    QTest::newRow("bare name is kept") << "c.wav" << "c.wav";
    QTest::newRow("backslash") << "a\\c.wav" << "a";
}

void TestUtils::path()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(Utils::getPathFromFilepath(input.toStdString())), expected);
}

void TestUtils::combine_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "a" << "b" << "a/b";
    QTest::newRow("both slashes") << "a/" << "/b" << "a/b";
    QTest::newRow("empty b") << "a" << "" << "a";
    // An empty first part still loses the second part's leading slash, giving "b", not "/b".
    QTest::newRow("empty a drops leading slash") << "" << "/b" << "b";
    QTest::newRow("double slash kept") << "a//" << "b" << "a//b";
    // Only one slash is trimmed from each side at the join; extra slashes survive.
    QTest::newRow("only one leading slash dropped") << "a" << "//b" << "a//b";
}

void TestUtils::combine()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(Utils::combinePath(a.toStdString(), b.toStdString())), expected);
}

// No QApplication is created, so these tests must not need an event loop.
QTEST_APPLESS_MAIN(TestUtils)
#include "tst_utils.moc"
