/*
 * Checks how PassengerScreen turns validator verdicts into 128x64 screen descriptions for
 * FerrixLcd: the symbol picture, the boxes, texts, fonts and flags for each deny reason,
 * transaction type and language, plus the LED colour, text translation and whether each text fits
 * its column. initTestCase writes three pictures into a temporary folder, points the configuration
 * at them and builds a never-connected MqttClient, a FerrixLcd and one PassengerScreen shared by
 * every slot. The language is screen state that carries over between slots, so each slot sets its
 * own before rendering. Verdicts are built as Verdict values and turned into ValidatorResult
 * through toResult(). A few screens are also rendered to PNG files for viewing.
 */
#include "display/FerrixLcd.h"
#include "display/FerrixLcdPrivate.h"
#include "display/PassengerScreen.h"
#include "runtime/Configuration.h"
#include "runtime/MqttClient.h"
#include "support/ServiceFixture.h"
#include "support/GuiTestMain.h"

#include <QDir>
#include <QFontMetrics>
#include <QPainter>
#include <QtTest>

#include <memory>

namespace {

// Parameters follow the order of the setters, so Verdict{0, 12, 0, 0, 0, 25} is an accepted
// transfer of 25, and unnamed trailing values stay 0 or empty.
struct Verdict {
    Verdict(int reason = 0, int type = 0, int journeys = 0, int passDays = 0, int balance = 0,
            int transfer = 0, const QString& expiry = QString())
        : reason(reason)
        , type(type)
        , journeys(journeys)
        , passDays(passDays)
        , balance(balance)
        , transfer(transfer)
        , expiry(expiry)
    {
    }

    int reason = 0;
    int type = 0;
    int journeys = 0;
    int passDays = 0;
    int balance = 0;
    int transfer = 0;
    // Left empty unless a row sets it; the "expired without expiry text" row relies on that to get
    // a screen with no third line.
    QString expiry;

    ValidatorResult toResult() const
    {
        ValidatorResult result;
        result.setDenyReason(reason);
        // Acceptance is derived rather than stored: reason 0 means accepted and any other reason
        // means denied.
        result.setResult(reason == 0);
        result.setTransactionType(type);
        result.setJourneysAfter(journeys);
        result.setRemainingPassDays(passDays);
        result.setBalanceAfter(balance);
        result.setTransferDuration(transfer);
        result.setExpiry(expiry);
        return result;
    }
};

// One expected text: what, where (inclusive box), point size and boldness.
struct ExpectedText {
    QString text;
    QRect rect;
    int pointSize;
    bool bold;
};

QRect box(int left, int top, int right, int bottom)
{
    // A rectangle spanned by two corner points includes both, so box(0, 0, 127, 19) is 128 pixels
    // wide and 20 high.
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Layout 1 puts the symbol across the full width below a 20-row title. Layout 2 puts it at x 2–41
// below a 15-row title that spans the width. Layout 3 gives it the full height at the left, with
// the title starting at x 40.
const QRect Layout1Symbol = box(0, 20, 127, 63);
const QRect Layout2Symbol = box(2, 15, 41, 63);
const QRect Layout3Symbol = box(2, 0, 41, 63);

// Only layout 1 varies its title size: 10 pt for short titles and 9 pt for long ones such as "ΗΔΗ
// ΕΠΙΚΥΡΩΜΕΝΟ".
ExpectedText layout1Title(const QString& title, int size)
{
    return {title, box(0, 0, 127, 19), size, true};
}
ExpectedText layout2Title(const QString& title) { return {title, box(0, 0, 127, 14), 9, true}; }
ExpectedText layout3Title(const QString& title) { return {title, box(40, 0, 127, 14), 9, true}; }
// The right-hand column is split into rows 15–39 above a bold third line at rows 40–63. wholeLine2
// takes rows 15–63 when a screen has no third line.
ExpectedText upperLine2(const QString& text) { return {text, box(40, 15, 127, 39), 8, false}; }
ExpectedText wholeLine2(const QString& text) { return {text, box(40, 15, 127, 63), 8, false}; }
ExpectedText line3(const QString& text) { return {text, box(40, 40, 127, 63), 9, true}; }

QString u(const char* text)
{
    // The Greek literals in this file are UTF-8 bytes and must be decoded as such.
    return QString::fromUtf8(text);
}

// The operator's pictures: plain shapes of the sizes the boxes take.
void writePictures(const QString& folder)
{
    const auto write = [&](const char* name, QColor color, bool cross) {
        // The comparisons only check symbol paths; the drawn circle with a tick or a cross shows
        // up in the artefact images.
        QImage image(36, 40, QImage::Format_RGB888);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setPen(QPen(color, 4));
        painter.drawEllipse(2, 4, 32, 32);
        if (cross) {
            painter.drawLine(10, 12, 26, 28);
            painter.drawLine(26, 12, 10, 28);
        } else {
            painter.drawLine(9, 20, 16, 27);
            painter.drawLine(16, 27, 27, 13);
        }
        painter.end();
        image.save(QDir(folder).filePath(QLatin1String(name)), "PNG");
    };
    write("valid.png", Qt::black, false);
    write("warning.png", Qt::darkGray, false);
    write("invalid.png", Qt::black, true);
}

} // namespace

// QTest::addColumn and QFETCH need custom types to be registered metatypes.
Q_DECLARE_METATYPE(Verdict)
Q_DECLARE_METATYPE(QList<ExpectedText>)

class TestVerdictScreens : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void layouts_data();
    void layouts();
    void everyVerdictHasAWholeScreen();
    void genericScreens_data();
    void genericScreens();
    void ledColour_data();
    void ledColour();
    void translate_data();
    void translate();
    void textsFitTheirColumn_data();
    void textsFitTheirColumn();
    void renderedArtefacts();

private:
    // Holds both the redirected settings and the pictures; it is removed with the test object.
    QTemporaryDir m_dir;
    QString m_pictures;
    std::unique_ptr<Configuration> m_config;
    std::unique_ptr<manager::MqttClient> m_client;
    std::unique_ptr<FerrixLcd> m_lcd;
    std::unique_ptr<PassengerScreen> m_screen;
};

void TestVerdictScreens::initTestCase()
{
    QVERIFY(testsupport::useTemporarySettings(m_dir));
    m_pictures = m_dir.filePath(QStringLiteral("lcd"));
    QVERIFY(QDir().mkpath(m_pictures));
    writePictures(m_pictures);
    m_config.reset(new Configuration);
    // Expected symbol paths are QDir(m_pictures).filePath(name), that is m_pictures, a slash and
    // the name.
    m_config->set(QStringLiteral("vek/lcd_resource_path"), m_pictures + QStringLiteral("/"));
    m_config->set(QStringLiteral("vek/lcd_language"), QStringLiteral("el"));
    // Never connected: the verdict screens need no board.
    m_client.reset(new manager::MqttClient);
    m_lcd.reset(new FerrixLcd(m_client.get()));
    // cleanupTestCase destroys these in reverse order of creation, the screen first.
    m_screen.reset(new PassengerScreen(*m_lcd, *m_config));
}

void TestVerdictScreens::cleanupTestCase()
{
    m_screen.reset();
    m_lcd.reset();
    m_client.reset();
}

// The symbol follows the outcome: valid.png for reason 0, warning.png for 103, 203 and 207, and
// invalid.png otherwise. The layout follows the content. In the two "already validated transfer"
// rows, the 8-character "TRANSFER" fits the layout 3 title column, while the 12-character Greek
// title needs the full-width layout 2.
void TestVerdictScreens::layouts_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QRect>("symbolBox");
    QTest::addColumn<QList<ExpectedText>>("texts");

    using L = QList<ExpectedText>;
    QTest::newRow("valid barcode en") << "en" << Verdict{0, 0} << "valid.png" << Layout1Symbol
                                      << L{layout1Title("VALID", 10)};
    QTest::newRow("valid barcode el") << "el" << Verdict{0, 0} << "valid.png" << Layout1Symbol
                                      << L{layout1Title(u("ΕΓΚΥΡΟ"), 10)};
    QTest::newRow("valid period pass")
        << "en" << Verdict{0, 8, 0, 3} << "valid.png" << Layout3Symbol
        << L{layout3Title("VALID"), upperLine2("Remaining\nDays"), line3("3")};
    QTest::newRow("valid stored journeys el")
        << "el" << Verdict{0, 5, 4} << "valid.png" << Layout3Symbol
        << L{layout3Title(u("ΕΓΚΥΡΟ")), upperLine2(u("Υπόλοιπο\nΔιαδρομών")), line3("4")};
    QTest::newRow("valid capping") << "en" << Verdict{0, 16, 7} << "valid.png" << Layout3Symbol
                                   << L{layout3Title("VALID"), upperLine2("Remaining\nTrips"),
                                        line3("7")};
    QTest::newRow("valid transfer en")
        << "en" << Verdict{0, 12, 0, 0, 0, 25} << "valid.png" << Layout2Symbol
        << L{layout2Title("TRANSFER"), upperLine2("Valid\nFor"), line3("25 min(s)")};
    QTest::newRow("valid transfer el")
        << "el" << Verdict{0, 12, 0, 0, 0, 25} << "valid.png" << Layout2Symbol
        << L{layout2Title(u("ΜΕΤΕΠΙΒΙΒΑΣΗ")), upperLine2(u("Ισχύει\nγια")), line3(u("25 λεπτά"))};
    QTest::newRow("valid emv el") << "el" << Verdict{0, 10} << "valid.png" << Layout3Symbol
                                  << L{layout3Title(u("ΕΓΚΥΡΟ")), wholeLine2(u("Εγκρίνεται"))};

    QTest::newRow("already validated barcode el")
        << "el" << Verdict{203, 0} << "warning.png" << Layout1Symbol
        << L{layout1Title(u("ΗΔΗ ΕΠΙΚΥΡΩΜΕΝΟ"), 9)};
    QTest::newRow("passback stored journeys")
        << "en" << Verdict{207, 5, 4} << "warning.png" << Layout2Symbol
        << L{layout2Title("ALREADY VALIDATED"), upperLine2("Remaining\nTrips"), line3("4")};
    QTest::newRow("already validated period pass el")
        << "el" << Verdict{103, 8, 0, 12} << "warning.png" << Layout2Symbol
        << L{layout2Title(u("ΗΔΗ ΕΠΙΚΥΡΩΜΕΝΟ")), upperLine2(u("Υπόλοιπο\nΗμερών")), line3("12")};
    QTest::newRow("already validated transfer en: 8 characters fit the column")
        << "en" << Verdict{103, 12, 0, 0, 0, 9} << "warning.png" << Layout3Symbol
        << L{layout3Title("TRANSFER"), upperLine2("Valid\nFor"), line3("9 min(s)")};
    QTest::newRow("already validated transfer el: 12 characters do not")
        << "el" << Verdict{103, 12, 0, 0, 0, 9} << "warning.png" << Layout2Symbol
        << L{layout2Title(u("ΜΕΤΕΠΙΒΙΒΑΣΗ")), upperLine2(u("Ισχύει\nγια")), line3(u("9 λεπτά"))};

    QTest::newRow("invalid format") << "en" << Verdict{100, 0} << "invalid.png" << Layout1Symbol
                                    << L{layout1Title("INVALID", 10)};
    // The expiry is set after construction. The next row then changes only the reason to 201 and
    // keeps the same date.
    Verdict expired{101, 0};
    expired.expiry = "02/10/2022";
    QTest::newRow("expired en") << "en" << expired << "invalid.png" << Layout3Symbol
                                << L{layout3Title("INVALID"), upperLine2("Expired"),
                                     line3("02/10/2022")};
    expired.reason = 201;
    QTest::newRow("card expired el") << "el" << expired << "invalid.png" << Layout3Symbol
                                     << L{layout3Title(u("ΑΚΥΡΟ")), upperLine2(u("Έληξε")),
                                          line3("02/10/2022")};
    QTest::newRow("expired without expiry text")
        << "en" << Verdict{201, 8} << "invalid.png" << Layout3Symbol
        << L{layout3Title("INVALID"), wholeLine2("Expired")};
    QTest::newRow("not allowed in route")
        << "en" << Verdict{102, 0} << "invalid.png" << Layout3Symbol
        << L{layout3Title("INVALID"), wholeLine2("Not\nAllowed")};
    QTest::newRow("insufficient journeys")
        << "en" << Verdict{204, 5, 0} << "invalid.png" << Layout3Symbol
        << L{layout3Title("INVALID"), upperLine2("Insufficient\nRides"), line3("0")};
    // The balance is in hundredths: 300 becomes "$3.00" in English, and 45 becomes "0,45" plus a
    // no-break space and "€" in Greek.
    QTest::newRow("insufficient balance en")
        << "en" << Verdict{205, 2, 0, 0, 300} << "invalid.png" << Layout3Symbol
        << L{layout3Title("INVALID"), upperLine2("Insufficient\nBalance"), line3("$3.00")};
    QTest::newRow("insufficient balance el")
        << "el" << Verdict{205, 2, 0, 0, 45} << "invalid.png" << Layout3Symbol
        << L{layout3Title(u("ΑΚΥΡΟ")), upperLine2(u("Ανεπαρκές\nΥπόλοιπο")),
             line3(u("0,45\u00a0€"))};
    QTest::newRow("max transactions el")
        << "el" << Verdict{206, 5} << "invalid.png" << Layout3Symbol
        << L{layout3Title(u("ΑΚΥΡΟ")), wholeLine2(u("Μέγιστος\nΑριθμός\nΣυναλλαγών"))};
    QTest::newRow("blocked overlimit el")
        << "el" << Verdict{255, 5} << "invalid.png" << Layout3Symbol
        << L{layout3Title(u("ΑΚΥΡΟ")), wholeLine2(u("Κάρτα\nΣε Λίστα\nΑναστολής"))};
    QTest::newRow("product blocked")
        << "en" << Verdict{300, 8} << "invalid.png" << Layout3Symbol
        << L{layout3Title("INVALID"), wholeLine2("Card\nBlocked")};
    QTest::newRow("emv internal error el")
        << "el" << Verdict{700, 10} << "invalid.png" << Layout3Symbol
        << L{layout3Title(u("ΑΚΥΡΟ")), wholeLine2(u("Εσωτερικό\nΣφάλμα"))};
    QTest::newRow("card already used el, Latin H")
        << "el" << Verdict{715, 10} << "invalid.png" << Layout3Symbol
        << L{layout3Title(u("ΑΚΥΡΟ")), wholeLine2(u("H Κάρτα\nΕχει Ηδη\nΧρησιμοποιηθεί"))};
    QTest::newRow("emv not allowed el")
        << "el" << Verdict{707, 10} << "invalid.png" << Layout3Symbol
        << L{layout3Title(u("ΑΚΥΡΟ")), wholeLine2(u("Δεν\nΕπιτρέπεται"))};
    QTest::newRow("denylist too old")
        << "en" << Verdict{717, 10} << "invalid.png" << Layout3Symbol
        << L{layout3Title("INVALID"), wholeLine2("Denylist Too\nOld")};
}

// Each slot renders through setLanguage and then renderValidationResult. Texts are compared in
// order, so an extra, missing or reordered text fails.
void TestVerdictScreens::layouts()
{
    QFETCH(QString, language);
    QFETCH(Verdict, verdict);
    QFETCH(QString, symbol);
    QFETCH(QRect, symbolBox);
    QFETCH(QList<ExpectedText>, texts);

    m_screen->setLanguage(language);
    const FerrixLcd::Screen screen = m_screen->renderValidationResult(verdict.toResult());
    QCOMPARE(screen.size, QSize(128, 64));
    QCOMPARE(screen.symbols.size(), 1);
    QCOMPARE(screen.symbols.at(0).path, QDir(m_pictures).filePath(symbol));
    QCOMPARE(screen.symbols.at(0).rect, symbolBox);
    QCOMPARE(screen.texts.size(), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        const FerrixLcd::Text& text = screen.texts.at(i);
        QCOMPARE(text.text, texts.at(i).text);
        QCOMPARE(text.rect, texts.at(i).rect);
        QCOMPARE(text.font.family(), QStringLiteral("Helvetica"));
        QCOMPARE(text.font.pointSize(), texts.at(i).pointSize);
        // Qt 5 weights: 75 is bold and 50 is normal.
        QCOMPARE(text.font.weight(), texts.at(i).bold ? 75 : 50);
        QVERIFY(!text.font.italic());
        // 132 is Qt::AlignHCenter (4) plus Qt::AlignVCenter (128): every text is centred in its
        // box.
        QCOMPARE(text.flags, 132);
    }
}

// No verdict leaves the passenger with an empty or wrongly sized screen.
void TestVerdictScreens::everyVerdictHasAWholeScreen()
{
    // 2 languages × 801 reasons × 18 types gives 28,836 renderings. Only the size, the single
    // symbol and a non-empty first text are checked.
    for (const char* language : {"en", "el"}) {
        m_screen->setLanguage(QLatin1String(language));
        for (int reason = 0; reason <= 800; ++reason) {
            for (int type = 0; type <= 17; ++type) {
                const FerrixLcd::Screen screen =
                    m_screen->renderValidationResult(Verdict{reason, type}.toResult());
                QVERIFY2(screen.size == QSize(128, 64) && screen.symbols.size() == 1
                             && !screen.texts.isEmpty() && !screen.texts.at(0).text.isEmpty(),
                         qPrintable(QStringLiteral("%1 %2 %3")
                                        .arg(QLatin1String(language))
                                        .arg(reason)
                                        .arg(type)));
            }
        }
    }
}

// 999 lies beyond the range swept above and still gets the generic INVALID screen.
void TestVerdictScreens::genericScreens_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("title");

    QTest::newRow("e-purse debit") << "en" << 0 << 2 << "valid.png" << "VALID";
    QTest::newRow("e-purse transfer el") << "el" << 0 << 14 << "valid.png" << u("ΕΓΚΥΡΟ");
    QTest::newRow("e-purse capping") << "en" << 0 << 15 << "valid.png" << "VALID";
    QTest::newRow("already validated capping") << "en" << 203 << 16 << "warning.png"
                                               << "ALREADY VALIDATED";
    QTest::newRow("already validated emv el") << "el" << 207 << 10 << "warning.png"
                                              << u("ΗΔΗ ΕΠΙΚΥΡΩΜΕΝΟ");
    QTest::newRow("try again") << "en" << 105 << 0 << "invalid.png" << "INVALID";
    QTest::newRow("tick count el") << "el" << 110 << 0 << "invalid.png" << u("ΑΚΥΡΟ");
    QTest::newRow("no verdict") << "en" << 600 << 5 << "invalid.png" << "INVALID";
    QTest::newRow("select less tickets") << "en" << 718 << 10 << "invalid.png" << "INVALID";
    QTest::newRow("printer out of paper") << "en" << 724 << 0 << "invalid.png" << "INVALID";
    QTest::newRow("code without a name") << "en" << 999 << 0 << "invalid.png" << "INVALID";
}

// Verdicts without a screen of their own get a plain title over the
// symbol of their outcome (the first layout).
void TestVerdictScreens::genericScreens()
{
    QFETCH(QString, language);
    QFETCH(int, reason);
    QFETCH(int, type);
    QFETCH(QString, symbol);
    QFETCH(QString, title);

    m_screen->setLanguage(language);
    const ValidatorResult result = Verdict{reason, type}.toResult();
    const FerrixLcd::Screen screen = m_screen->renderValidationResult(result);
    QCOMPARE(screen.symbols.at(0).path, QDir(m_pictures).filePath(symbol));
    QCOMPARE(screen.symbols.at(0).rect, Layout1Symbol);
    QCOMPARE(screen.texts.size(), 1);
    QCOMPARE(screen.texts.at(0).text, title);
    QCOMPARE(screen.texts.at(0).rect, box(0, 0, 127, 19));
    // Titles of up to 10 characters are 10 pt and longer ones 9 pt, so "ALREADY VALIDATED" (17
    // characters) is 9 pt.
    QCOMPARE(screen.texts.at(0).font.pointSize(), title.size() <= 10 ? 10 : 9);

    // The building blocks themselves stay empty for these types.
    if (reason == 0)
        QVERIFY(m_screen->renderValid(result).isEmpty());
    // Both building blocks must return an empty result for these types, which is what sends them
    // to the generic screen.
    if (symbol == QLatin1String("warning.png"))
        QVERIFY(m_screen->renderAlreadyValidated(result).isEmpty());
}

// Only the reason varies; the type is fixed at 5. The three warning reasons share (32, 255, 0),
// distinct from the pure green of a valid verdict. Every other tested reason is red, including
// those without a screen of their own.
void TestVerdictScreens::ledColour_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("valid") << 0 << QColor(0, 255, 0);
    QTest::newRow("ticket already validated") << 103 << QColor(32, 255, 0);
    QTest::newRow("card already validated") << 203 << QColor(32, 255, 0);
    QTest::newRow("passback") << 207 << QColor(32, 255, 0);
    QTest::newRow("expired") << 101 << QColor(255, 0, 0);
    QTest::newRow("try again, no screen of its own") << 105 << QColor(255, 0, 0);
    QTest::newRow("no verdict") << 600 << QColor(255, 0, 0);
    QTest::newRow("emv rejected") << 702 << QColor(255, 0, 0);
}

void TestVerdictScreens::ledColour()
{
    QFETCH(int, reason);
    QFETCH(QColor, colour);
    // ledColor is static and needs no language or screen state.
    QCOMPARE(PassengerScreen::ledColor(Verdict{reason, 5}.toResult()), colour);
}

// Lookup is by exact, case-sensitive English text, and el_GR resolves like el. Text without a
// translation, such as a number or the wrong case, and any language without translations, comes
// back unchanged.
void TestVerdictScreens::translate_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("expected");
    QTest::newRow("el") << "el" << "Approved" << u("Εγκρίνεται");
    QTest::newRow("el_GR") << "el_GR" << "Approved" << u("Εγκρίνεται");
    QTest::newRow("en") << "en" << "Approved" << "Approved";
    QTest::newRow("de falls back to English") << "de" << "VALID" << "VALID";
    QTest::newRow("number el") << "el" << "25" << "25";
    QTest::newRow("case counts") << "el" << "approved" << "approved";
    QTest::newRow("shared Greek text") << "el" << "Maximum\nUsage\nReached"
                                       << u("Μέγιστος\nΑριθμός\nΣυναλλαγών");
    QTest::newRow("Latin H kept") << "el" << "Unsupported\nCard" << u("H Κάρτα Δεν\nΥποστηρίζεται");
    QTest::newRow("inspection") << "el" << "INSPECTING\nCARD" << u("ΕΠΙΘΕΩΡΗΣΗ\nΚΑΡΤΑΣ");
}

void TestVerdictScreens::translate()
{
    QFETCH(QString, language);
    QFETCH(QString, english);
    QFETCH(QString, expected);
    m_screen->setLanguage(language);
    QCOMPARE(m_screen->translate(english), expected);
    // For translated text, the first character is Latin exactly when the text starts with "H ".
    // The Latin H in rows such as "Unsupported\nCard" is kept, and every other Greek translation
    // must start with a Greek letter.
    if (expected != english)
        QCOMPARE(expected.at(0).script() == QChar::Script_Latin, expected.startsWith("H "));
}

void TestVerdictScreens::textsFitTheirColumn_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << "en";
    QTest::newRow("el") << "el";
}

// Every text of every verdict screen, laid out with the fonts the screen
// renders with (Helvetica resolves to a metric-compatible face), stays in
// its column and on the screen: nothing is cut off or runs into the symbol.
void TestVerdictScreens::textsFitTheirColumn()
{
    QFETCH(QString, language);
    m_screen->setLanguage(language);
    // The canvas is only a paint device for font metrics; its pixels are never read.
    QImage canvas(128, 64, QImage::Format_RGB888);
    QStringList overflows;
    for (int reason = 0; reason <= 717; ++reason) {
        for (int type : {0, 5, 8, 10, 12}) {
            Verdict verdict{reason, type, 10, 30, 123456, 120, "31/12/2099"};
            const FerrixLcd::Screen screen = m_screen->renderValidationResult(verdict.toResult());
            for (const FerrixLcd::Text& text : screen.texts) {
                QPainter painter(&canvas);
                painter.setFont(text.font);
                // boundingRect lays the text out in its box with the same flags as the screen and
                // returns the area it actually needs, which can be larger than the box.
                const QRect used = painter.boundingRect(text.rect, text.flags, text.text);
                // Two-line labels may take a pixel of the row above their
                // box; sideways they must stay in their column.
                const bool inColumn =
                    used.left() >= text.rect.left() && used.right() <= text.rect.right();
                // Vertically a text only has to stay on the 128x64 canvas; sideways it must stay
                // inside its own box.
                if (!inColumn || !canvas.rect().contains(used))
                    overflows.append(QStringLiteral("%1/%2: %3 needs %4,%5 %6x%7")
                                         .arg(reason)
                                         .arg(type)
                                         .arg(QString(text.text).replace('\n', '|'))
                                         .arg(used.x())
                                         .arg(used.y())
                                         .arg(used.width())
                                         .arg(used.height()));
            }
        }
    }
    // Many reasons share a screen, so identical overflow lines are reported once.
    overflows.removeDuplicates();
    QVERIFY2(overflows.isEmpty(), qPrintable(overflows.join(QLatin1Char('\n'))));
}

// A few verdict screens of each language kept under the build folder, to be
// looked at after the run.
void TestVerdictScreens::renderedArtefacts()
{
    const QDir folder(QStringLiteral(VEK_TEST_ARTEFACT_DIR));
    // mkpath(".") creates the artefact folder itself when it is missing.
    QVERIFY(folder.mkpath(QStringLiteral(".")));
    Verdict expired{101, 0};
    expired.expiry = "02/10/2022";
    const QList<QPair<QString, Verdict>> verdicts{
        {"valid_period_pass", Verdict{0, 8, 0, 3}},
        {"transfer", Verdict{0, 12, 0, 0, 0, 25}},
        {"already_validated_journeys", Verdict{207, 5, 4}},
        {"expired", expired},
        {"insufficient_balance", Verdict{205, 5, 0, 0, 300}},
        {"card_already_used", Verdict{715, 10}},
        {"card_reader_error", Verdict{708, 10}}};
    for (const char* language : {"en", "el"}) {
        m_screen->setLanguage(QLatin1String(language));
        for (const auto& verdict : verdicts) {
            // renderScreen draws the screen description as an image, using the pictures written in
            // initTestCase.
            const QImage image = FerrixLcdPrivate::renderScreen(
                m_screen->renderValidationResult(verdict.second.toResult()));
            // Four times larger as well, for a comfortable look.
            const QString name = QStringLiteral("%1_%2").arg(language, verdict.first);
            QVERIFY(image.save(folder.filePath(name + ".png"), "PNG"));
            // 512x256 is four times 128x64. QImage::scaled uses fast transformation by default, so
            // each pixel becomes a sharp 4x4 block.
            QVERIFY(image.scaled(512, 256).save(folder.filePath(name + "_x4.png"), "PNG"));
        }
    }
}

VEK_GUI_TEST_MAIN(TestVerdictScreens)
#include "tst_verdict_screens.moc"
