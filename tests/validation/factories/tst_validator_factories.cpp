// The two validator factories: which validator each card template and each
// QR ticket type gets, and what the new validator is given.
#include "data/obu/Basket.h"
#include "dbservice/DBManager.h"
#include "media/cards/emv/EmvCard.h"
#include "media/qr/DynamicQr.h"
#include "media/qr/Ostrana_v1.h"
#include "runtime/MqttClient.h"
#include "runtime/Settings.h"
#include "support/ServiceFixture.h"
#include "validation/QrValidator.h"
#include "validation/QrValidatorFactory.h"
#include "validation/RfidValidator.h"
#include "validation/RfidValidatorFactory.h"
#include "validation/TicketDb.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A ticket of a type no validator knows.
class OtherTicket : public QrTicket
{
public:
    // Built with no content, this ticket backs the "other type" row, for which the QR factory is
    // expected to return no validator.
    OtherTicket()
        : QrTicket("ostrana_v1") // the template name, not the type
    {
    }
};

} // namespace

// The MQTT client and DBManager are built once in initTestCase and shared by every test; each test
// builds its own stateless factory.
class TestValidatorFactories : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void cardTemplates_data();
    void cardTemplates();
    void onlyTheBankCardGetsTheBasket();
    void qrTypes_data();
    void qrTypes();

private:
    // QTemporaryDir removes its directory when destroyed, so the temporary settings last only as
    // long as this test object.
    QTemporaryDir m_dir;
    // Never connected: the factories only hand it on.
    std::unique_ptr<manager::MqttClient> m_client;
    // Holds a raw pointer to m_client. It is declared after m_client, so it is destroyed first and
    // never outlives the client.
    std::unique_ptr<DBManager> m_db;
};

// The order matters: settings first (QVERIFY aborts before anything is built if they fail), then
// the client, then the DBManager that is given the client's pointer.
void TestValidatorFactories::initTestCase()
{
    QVERIFY(testsupport::useTemporarySettings(m_dir));
    m_client = std::make_unique<manager::MqttClient>();
    m_db = std::make_unique<DBManager>(m_client.get());
}

void TestValidatorFactories::cardTemplates_data()
{
    QTest::addColumn<QString>("cardTemplate");
    QTest::addColumn<QString>("validatorClass"); // empty: none

    // The expected names are compared exactly with the meta-object class name, so their mixed
    // spelling ("Des", "DES", "Luc", "LUC") must match the validator classes as written.
    QTest::newRow("DESFire v3") << "VornDESv3" << "VornDesValidator_v3";
    QTest::newRow("DESFire v2") << "VornDESv2" << "VornDesValidator_v2";
    QTest::newRow("Ultralight C v1") << "VornLUC" << "VornLucValidator";
    QTest::newRow("Ultralight C v2") << "VornLUCv2" << "VornLUCValidator_v2";
    QTest::newRow("bank card") << "EMV" << "VornEmvValidator";
    QTest::newRow("DESFire v4") << "VornDESv4" << "VornDESValidator_v4";
    // Exact comparison: letter case and blanks count.
    QTest::newRow("lower case") << "emv" << "";
    QTest::newRow("lower case DESFire") << "vorndesv4" << "";
    QTest::newRow("lower case Ultralight") << "vornluc" << "";
    QTest::newRow("trailing blank") << "EMV " << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("unknown") << "Mifare" << "";
}

// Each row gets a fresh empty basket. An empty expected class means the factory must return a null
// shared pointer.
void TestValidatorFactories::cardTemplates()
{
    QFETCH(QString, cardTemplate);
    QFETCH(QString, validatorClass);

    const RfidValidatorFactory factory;
    const std::shared_ptr<RfidValidator> validator =
        factory.create(cardTemplate, *m_db, std::make_shared<Basket>());
    if (validatorClass.isEmpty()) {
        QVERIFY(!validator);
        return;
    }
    QVERIFY(validator);
    // className() comes from the Q_OBJECT meta-object, so a validator class without its own
    // Q_OBJECT would report its base class name and fail here.
    QCOMPARE(QString::fromLatin1(validator->metaObject()->className()), validatorClass);
    // Made without a parent: the shared pointer alone owns it.
    QVERIFY(!validator->parent());
}

void TestValidatorFactories::onlyTheBankCardGetsTheBasket()
{
    // Two tickets in the basket handed to the factory show in the verdict of
    // a bank card tapped off route (refused at once, nothing asked).
    auto basket = std::make_shared<Basket>();
    // Two products at 150 and 200 make the expected numberOfTickets 2 and totalAmount 350 checked
    // below.
    basket->appendDBrespData(QJsonObject{
        {"resp", QJsonArray{QJsonObject{{"fareProductId", 1}, {"price", 150}},
                            QJsonObject{{"fareProductId", 2}, {"price", 200}}}}});
    const RfidValidatorFactory factory;
    const auto validator = factory.create(QStringLiteral("EMV"), *m_db, basket);
    QVERIFY(validator);
    VornEMV::Card card(QJsonObject{
        {"uid", "08123456"},
        {"type", 64},
        {"template", "EMV"},
        {"data", QJsonObject{{"EMVtoken", "T"}, {"PAN", "P"}, {"cardBrand", "B"}}}});
    // An empty TicketDb and a null second argument are enough, because the test expects validate
    // to refuse the tap.
    TicketDb store;
    // The verdict is read through getResult, so the basket must have reached the validator through
    // the factory for the totals to appear.
    QVERIFY(!validator->validate(&card, nullptr, store));
    const QJsonObject transaction =
        validator->getResult().toJson().value("transaction").toObject();
    QCOMPARE(transaction.value("numberOfTickets").toInt(), 2);
    QCOMPARE(transaction.value("totalAmount").toInt(), 350);
}

void TestValidatorFactories::qrTypes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("validatorClass"); // empty: none

    QTest::newRow("dynamic") << "dynamic" << "DynamicValidator";
    QTest::newRow("operator") << "operator" << "OstranaValidator_v1";
    // The content does not matter, the type does.
    QTest::newRow("empty operator ticket") << "empty operator" << "OstranaValidator_v1";
    QTest::newRow("other type") << "other" << "";
    QTest::newRow("no ticket") << "none" << "";
}

void TestValidatorFactories::qrTypes()
{
    QFETCH(QString, kind);
    QFETCH(QString, validatorClass);

    // The "none" row matches no branch and leaves the pointer null, so the factory must cope with
    // a missing ticket.
    std::shared_ptr<QrTicket> ticket;
    if (kind == QLatin1String("dynamic"))
        ticket = std::make_shared<DynamicQr>(
            QStringLiteral("DYNAMIC|42|5|1718445600|1234|1|1|1718452200|3600|9|30|20"));
    else if (kind == QLatin1String("operator"))
        ticket = std::make_shared<Ostrana_v1>(QStringLiteral(
            "7|42|dev7|R1|10|20|1718445600|1234|5551|0|false|PASSENGER|0|1|1|0|1718452200|3600|9"));
    else if (kind == QLatin1String("empty operator"))
        ticket = std::make_shared<Ostrana_v1>(QString());
    else if (kind == QLatin1String("other"))
        ticket = std::make_shared<OtherTicket>();

    // A stack parent: QObject deletes its children when destroyed, so any validator created with
    // it is freed when the test ends.
    QObject parent;
    const QrValidatorFactory factory;
    QrValidator* validator = factory.create(ticket, &parent, *m_db);
    if (validatorClass.isEmpty()) {
        QVERIFY(!validator);
        // No children means the factory neither returned a validator nor left an orphan object
        // attached to the parent.
        QVERIFY(parent.children().isEmpty());
        return;
    }
    QVERIFY(validator);
    QCOMPARE(QString::fromLatin1(validator->metaObject()->className()), validatorClass);
    QCOMPARE(validator->parent(), &parent);
}

QTEST_GUILESS_MAIN(TestValidatorFactories)
#include "tst_validator_factories.moc"
