/*
 * Checks that RfidCardFactory::create picks the card class from the template key of a QVariantMap
 * document. A known template must give the matching class, with uid, type and template taken from
 * the document. An unknown or missing template must give nullptr, and an exception thrown while a
 * card is built must reach the caller unchanged. Fixtures are loaded as JSON and converted to
 * variant maps before each call.
 */
#include "media/cards/RfidCardFactory.h"

#include "media/cards/desfire_v2/DesfireV2Card.h"
#include "media/cards/desfire_v3/DesfireV3Card.h"
#include "media/cards/desfire_v4/DesfireV4Card.h"
#include "media/cards/emv/EmvCard.h"
#include "media/cards/ultralight_v1/UltralightV1Card.h"
#include "media/cards/ultralight_v2/UltralightV2Card.h"

#include "../CardTestUtil.h"

#include <QtTest>

#include <memory>

using namespace CardTestUtil;

namespace {

// Which class a card object is, by the format it claims to be.
QString classOf(const RfidCard* card)
{
    // The first cast that succeeds names the card, so the order of these checks decides the answer
    // for an object that matches more than one of them; an object that matches none gives other.
    if (dynamic_cast<const VornDESv4::Card*>(card))
        return QStringLiteral("VornDESv4::Card");
    if (dynamic_cast<const VornDes_v3::Card*>(card))
        return QStringLiteral("VornDes_v3::Card");
    if (dynamic_cast<const VornDes_v2::Card*>(card))
        return QStringLiteral("VornDes_v2::Card");
    if (dynamic_cast<const VornLUCv2::Card*>(card))
        return QStringLiteral("VornLUCv2::Card");
    if (dynamic_cast<const VornLUC::Card*>(card))
        return QStringLiteral("VornLUC::Card");
    if (dynamic_cast<const VornEMV::Card*>(card))
        return QStringLiteral("VornEMV::Card");
    return QStringLiteral("other");
}

} // namespace

// Each data-driven slot creates its own factory, so no state carries over between rows.
class TestRfidCardFactory : public QObject
{
    Q_OBJECT
private slots:
    void eachTemplateGivesItsClass_data();
    void eachTemplateGivesItsClass();
    void unknownTemplateGivesNull_data();
    void unknownTemplateGivesNull();
    void constructorExceptionPassesThrough_data();
    void constructorExceptionPassesThrough();
};

void TestRfidCardFactory::eachTemplateGivesItsClass_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("className");
    QTest::newRow("VornDESv3") << "desfire_v3.json" << "VornDes_v3::Card";
    QTest::newRow("VornDESv2") << "desfire_v2.json" << "VornDes_v2::Card";
    QTest::newRow("VornLUC") << "ultralight_v1.json" << "VornLUC::Card";
    QTest::newRow("VornLUCv2") << "ultralight_v2.json" << "VornLUCv2::Card";
    QTest::newRow("EMV") << "emv.json" << "VornEMV::Card";
    // That format never fails to read: a bare envelope is enough.
    QTest::newRow("VornDESv4") << "desfire_v4_no_data.json" << "VornDESv4::Card";
}

void TestRfidCardFactory::eachTemplateGivesItsClass()
{
    QFETCH(QString, fixture);
    QFETCH(QString, className);

    const QJsonObject document = loadFixture(fixture);
    RfidCardFactory factory;
    // create returns a raw pointer; wrapping it at once frees the card even when a later check
    // fails.
    const std::unique_ptr<RfidCard> card(factory.create(document.toVariantMap()));
    QVERIFY(card);
    QCOMPARE(classOf(card.get()), className);
    // The card must report the envelope values exactly as the document gives them, with type
    // compared as an int.
    QCOMPARE(card->getTemplate(), document.value(QStringLiteral("template")).toString());
    QCOMPARE(card->getUid(), document.value(QStringLiteral("uid")).toString());
    QCOMPARE(card->getType(), document.value(QStringLiteral("type")).toInt());
}

void TestRfidCardFactory::unknownTemplateGivesNull_data()
{
    QTest::addColumn<QVariant>("name"); // invalid QVariant: no "template" key
    // Matching is exact: a change of case, an extra blank or a prefix all miss, and so do a
    // number, null and an empty string.
    QTest::newRow("lower case") << QVariant(QStringLiteral("vorndesv2"));
    QTest::newRow("trailing blank") << QVariant(QStringLiteral("VornDESv2 "));
    QTest::newRow("leading blank") << QVariant(QStringLiteral(" EMV"));
    QTest::newRow("prefix of a name") << QVariant(QStringLiteral("VornLU"));
    QTest::newRow("emv lower case") << QVariant(QStringLiteral("emv"));
    QTest::newRow("empty") << QVariant(QString());
    QTest::newRow("number") << QVariant(5);
    QTest::newRow("null") << QVariant::fromValue(nullptr);
    QTest::newRow("missing") << QVariant();
}

void TestRfidCardFactory::unknownTemplateGivesNull()
{
    QFETCH(QVariant, name);
    // A complete document otherwise, so only the template decides.
    QVariantMap document = loadFixture(QStringLiteral("desfire_v2.json")).toVariantMap();
    // An invalid variant stands for no template key at all, so the key is removed instead of
    // stored.
    if (name.isValid())
        document.insert(QStringLiteral("template"), name);
    else
        document.remove(QStringLiteral("template"));
    RfidCardFactory factory;
    QVERIFY(factory.create(document) == nullptr);
}

void TestRfidCardFactory::constructorExceptionPassesThrough_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    QTest::newRow("VornLUC without uid") << "ultralight_v1.json" << "uid" << "card missing 'uid' field in top level";
    QTest::newRow("EMV without PAN") << "emv.json" << "data/PAN" << "card missing 'PAN' field in top level";
    QTest::newRow("VornDESv3 without data") << "desfire_v3.json" << "data"
                                            << "card missing 'data' field in top level";
}

void TestRfidCardFactory::constructorExceptionPassesThrough()
{
    QFETCH(QString, fixture);
    QFETCH(QString, path);
    QFETCH(QString, message);
    const QVariantMap document = removed(loadFixture(fixture), path).toVariantMap();
    RfidCardFactory factory;
    // The delete frees the card if create returns one instead of throwing, so a failing row does
    // not leak. Each row expects the constructor's own message to come through create unchanged.
    QCOMPARE(thrownMessage([&] { delete factory.create(document); }), message);
}

QTEST_GUILESS_MAIN(TestRfidCardFactory)
#include "tst_rfidcardfactory.moc"
