// A value made from settings is made again exactly when the settings may have
// changed: a component keeping its topic names this way must see a new name
// at the next message, and must not pay for the names at every message.
#include "runtime/Configuration.h"
#include "runtime/Settings.h"
#include "runtime/SettingsBound.h"

#include <QCoreApplication>
#include <QFile>
#include <QtTest>

class TestSettingsBound : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void madeAgainOnlyAfterAChange();
    void changeWhileMakingIsNotKept();
};

void TestSettingsBound::initTestCase()
{
    const QString defaultFile = QCoreApplication::applicationDirPath() + "/"
                                + QCoreApplication::applicationName() + ".conf";
    QFile file(defaultFile);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.close();
    manager::Settings::instance();
}

void TestSettingsBound::madeAgainOnlyAfterAChange()
{
    Configuration configuration;
    configuration.set(QStringLiteral("bound/base"), QStringLiteral("first"));
    manager::SettingsBound<QString> topic;
    int makes = 0;
    const auto make = [&] {
        ++makes;
        return configuration.get(QStringLiteral("bound/base")).toString() + QStringLiteral("/status");
    };

    QCOMPARE(topic.get(make), QStringLiteral("first/status"));
    QCOMPARE(topic.get(make), QStringLiteral("first/status"));
    QCOMPARE(makes, 1);

    // A write through another view of the same file.
    Configuration other;
    other.set(QStringLiteral("bound/base"), QStringLiteral("second"));
    QCOMPARE(topic.get(make), QStringLiteral("second/status"));
    QCOMPARE(makes, 2);

    // Any new generation (file changed on disk, another location) remakes it.
    manager::Settings::valuesChanged();
    QCOMPARE(topic.get(make), QStringLiteral("second/status"));
    QCOMPARE(topic.get(make), QStringLiteral("second/status"));
    QCOMPARE(makes, 3);
}

void TestSettingsBound::changeWhileMakingIsNotKept()
{
    manager::SettingsBound<int> value;
    int makes = 0;
    const auto makeWhileChanging = [&] {
        ++makes;
        if (makes == 1)
            manager::Settings::valuesChanged();
        return makes;
    };
    QCOMPARE(value.get(makeWhileChanging), 1);
    // Made under the older generation: made again at the next use.
    QCOMPARE(value.get(makeWhileChanging), 2);
    QCOMPARE(value.get(makeWhileChanging), 2);
}

QTEST_GUILESS_MAIN(TestSettingsBound)
#include "tst_settings_bound.moc"
