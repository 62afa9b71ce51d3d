/*
 * Builds the passenger LCD screens as FerrixLcd::Screen descriptions and drives the board through
 * FerrixLcd. storeStaticScreens() renders the static screens into their numbered banks when the
 * service comes online or the language changes, and setAcceptEmv() re-stores only the basket.
 * After that, each show call clears the display and shows a bank by number. Basket insets and
 * verdicts are rendered on every show and stored in SharedBank just before it is shown. m_timer is
 * restarted by the timed shows and its timeout is forwarded as screenTimeout. dumpScreens()
 * temporarily changes m_locale and m_acceptEmv to write preview files only.
 */
#include "display/PassengerScreen.h"

#include "runtime/Configuration.h"

#include <QDir>
#include <QFont>

namespace {

const char* const PassengerScreenTag = "[PassengerScreen] ";

// The box passed to lcdShowScreen for every full-screen bank, so a bank fills the whole 128 x 64
// display.
const QRect FullScreen(0, 0, 128, 64);
const QSize ScreenSize(128, 64);
// Matches BasketInsetBox's inclusive corners: 79 - 0 + 1 = 80 wide and 65 - 26 + 1 = 40 tall, so
// the inset's two bottom rows fall below the display's 64th row.
const QSize BasketInsetSize(80, 40);
// The basket inset sits in the lower left, under the basket screen's text.
const QRect BasketInsetBox(QPoint(0, 26), QPoint(79, 65));

// Left alone is drawn from the top too; the basket title keeps that value.
constexpr int AlignLeft = Qt::AlignLeft;
// Flags combine one horizontal and one vertical Qt alignment; the basket details use the top and
// bottom variants to hug the line between their two boxes.
constexpr int AlignLeftTop = Qt::AlignLeft | Qt::AlignTop;
constexpr int AlignLeftBottom = Qt::AlignLeft | Qt::AlignBottom;
// Centred both ways, for text boxes whose height holds one or two "\n"-separated lines.
constexpr int AlignCentred = Qt::AlignHCenter | Qt::AlignVCenter;

// Takes inclusive corners, so box(0, 0, 39, 63) is 40 x 64 pixels, unlike QRect(x, y, w, h).
QRect box(int left, int top, int right, int bottom)
{
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

QFont font(int pointSize, bool bold)
{
    // Every screen text uses this one family; only the point size and bold or normal weight vary.
    return QFont(QStringLiteral("Helvetica"), pointSize, bold ? QFont::Bold : QFont::Normal);
}

// A picture in the left column and a centred bold text beside it: the busy,
// try-again, out-of-order and inspection screens.
FerrixLcd::Screen columnScreen(const QString& symbol, const QString& text, int pointSize)
{
    // The picture column spans x 0..39 (40 px) and the text column x 40..127 (88 px), together
    // exactly the 128-pixel width.
    FerrixLcd::Screen screen;
    screen.size = ScreenSize;
    screen.symbols.append({symbol, box(0, 0, 39, 63)});
    screen.texts.append({text, box(40, 0, 127, 63), font(pointSize, true), AlignCentred});
    return screen;
}

} // namespace

// The locale comes from "vek/lcd_language", and QTemporaryDir replaces the XXXXXX with random
// characters when it creates the folder.
PassengerScreen::PassengerScreen(FerrixLcd& lcd, Configuration& configuration, QObject* parent)
    : QObject(parent)
    , m_lcd(lcd)
    , m_configuration(configuration)
    , m_locale(configuration.get(QStringLiteral("vek/lcd_language")).toString())
    , m_previews(QDir::tempPath() + QStringLiteral("/vek-lcd-XXXXXX"))
{
    // Registered by name so that ValidatorResult can travel through queued signal-slot
    // connections.
    qRegisterMetaType<ValidatorResult>("ValidatorResult");
    connect(&m_timer, &QTimer::timeout, this, &PassengerScreen::screenTimeout);
    connect(&m_lcd, &FerrixLcd::status, this, &PassengerScreen::onStatusChanged);
    // Previews go only through lcdDumpScreen; the board receives nothing until its status reports
    // the service online.
    if (m_previews.isValid()) {
        dumpScreens(m_previews.path());
        qInfo().noquote().nospace() << PassengerScreenTag << "Screen previews written to " << m_previews.path();
    } else {
        qWarning().noquote().nospace()
            << PassengerScreenTag << "No folder for the screen previews: " << m_previews.errorString();
    }
}

PassengerScreen::~PassengerScreen() = default;

QString PassengerScreen::previewPath() const
{
    return m_previews.isValid() ? m_previews.path() : QString();
}

QString PassengerScreen::resourcePath(const QString& name) const
{
    // cleanPath merges doubled separators, so a resource folder of "/res/" with "qr.png" gives
    // "/res/qr.png".
    return QDir::cleanPath(m_configuration.get(QStringLiteral("vek/lcd_resource_path")).toString()
                           + QDir::separator() + name);
}

QString PassengerScreen::currencyText(double value) const
{
    // The currency symbol, decimal separator and symbol position follow the screen language, so
    // they change with setLanguage().
    return m_locale.toCurrencyString(value);
}

// --- static screens --------------------------------------------------------

FerrixLcd::Screen PassengerScreen::renderIdle() const
{
    FerrixLcd::Screen screen;
    screen.size = ScreenSize;
    // Both boxes reach below the screen: the pictures sit low and are clipped.
    screen.symbols.append({resourcePath(QStringLiteral("qr.png")), box(0, 30, 63, 73)});
    // Two 64-pixel columns side by side; rows 30..73 are 44 tall, so the bottom 10 rows of each
    // box lie off the screen.
    screen.symbols.append({resourcePath(QStringLiteral("card.png")), box(64, 30, 127, 73)});
    screen.texts.append({translate(QStringLiteral("PRESENT TICKET")), box(0, 2, 127, 26),
                         font(9, true), AlignCentred});
    return screen;
}

FerrixLcd::Screen PassengerScreen::renderBusy() const
{
    return columnScreen(resourcePath(QStringLiteral("busy.png")),
                        translate(QStringLiteral("PLEASE\nWAIT")), 8);
}

FerrixLcd::Screen PassengerScreen::renderTryAgain() const
{
    return columnScreen(resourcePath(QStringLiteral("warning.png")),
                        translate(QStringLiteral("TRY\nAGAIN")), 8);
}

FerrixLcd::Screen PassengerScreen::renderOutOfOrder() const
{
    return columnScreen(resourcePath(QStringLiteral("invalid.png")),
                        translate(QStringLiteral("OUT OF\nORDER")), 9);
}

FerrixLcd::Screen PassengerScreen::renderInspection() const
{
    return columnScreen(resourcePath(QStringLiteral("inspection.png")),
                        translate(QStringLiteral("INSPECTING\nCARD")), 8);
}

FerrixLcd::Screen PassengerScreen::renderBasket() const
{
    FerrixLcd::Screen screen;
    screen.size = ScreenSize;
    // The three card logos fill the right column from x 92; the title box stops at x 91 so text
    // never overlaps them.
    if (m_acceptEmv) {
        screen.symbols.append({resourcePath(QStringLiteral("cemv.png")), box(104, 42, 127, 65)});
        screen.symbols.append({resourcePath(QStringLiteral("visa.png")), box(92, 0, 127, 23)});
        screen.symbols.append(
            {resourcePath(QStringLiteral("mastercard.png")), box(92, 21, 127, 44)});
    }
    // The English text is the key for translate(), so it is chosen before translating.
    const QString text = m_acceptEmv ? QStringLiteral("PRESENT CARD") : QStringLiteral("PAY CASH");
    screen.texts.append({translate(text), box(2, 2, 91, 25), font(8, true), AlignLeft});
    return screen;
}

FerrixLcd::Screen PassengerScreen::renderBasketDetails(int tickets, double value) const
{
    FerrixLcd::Screen screen;
    // Two 20-row bands: the ticket count sits on the bottom of rows 0..19 and the amount on the
    // top of rows 20..39, meeting at the middle line; e.g. 3 tickets reads "3 TICKETS" over the
    // amount.
    screen.size = BasketInsetSize;
    screen.texts.append(
        {QString::number(tickets) + QLatin1Char(' ') + translate(QStringLiteral("TICKETS")),
         box(2, 0, 81, 19), font(8, false), AlignLeftBottom});
    screen.texts.append({currencyText(value), box(2, 20, 81, 39), font(13, true), AlignLeftTop});
    return screen;
}

// --- show operations -------------------------------------------------------

void PassengerScreen::restartTimer(int timeout)
{
    // Stopping first drops any pending timeout from an earlier screen; a timeout of 0 leaves the
    // timer stopped, so no screenTimeout follows.
    m_timer.stop();
    if (timeout != 0)
        m_timer.start(timeout);
}

void PassengerScreen::showIdle()
{
    qInfo().noquote().nospace() << PassengerScreenTag << "Displaying IDLE screen";
    // Each show clears before showing so no part of the previous screen, such as the basket inset,
    // stays visible.
    m_lcd.lcdClear();
    m_lcd.lcdShowScreen(IdleBank, FullScreen);
    m_timer.stop();
}

void PassengerScreen::showBusy(int timeout)
{
    qInfo().noquote().nospace()
        << PassengerScreenTag << QStringLiteral("Displaying BUSY screen : timeout=%1msec(s)").arg(timeout);
    m_lcd.lcdClear();
    m_lcd.lcdShowScreen(BusyBank, FullScreen);
    restartTimer(timeout);
}

void PassengerScreen::showTryAgain(int timeout)
{
    qInfo().noquote().nospace()
        << PassengerScreenTag << QStringLiteral("Displaying TRY-AGAIN screen : timeout=%1msec(s)").arg(timeout);
    m_lcd.lcdClear();
    m_lcd.lcdShowScreen(TryAgainBank, FullScreen);
    restartTimer(timeout);
}

void PassengerScreen::showOutOfOrder()
{
    qInfo().noquote().nospace() << PassengerScreenTag << "Displaying OUT-OF-ORDER screen";
    // Unlike the other shows, this one sends no clear before showing its bank.
    m_lcd.lcdShowScreen(OutOfOrderBank, FullScreen);
    m_timer.stop();
}

void PassengerScreen::showInspection()
{
    qInfo().noquote().nospace() << PassengerScreenTag << "Displaying INSPECTION screen ";
    m_lcd.lcdClear();
    m_lcd.lcdShowScreen(InspectionBank, FullScreen);
    m_timer.stop();
}

void PassengerScreen::showBasket(int tickets, double value)
{
    qInfo().noquote().nospace()
        << PassengerScreenTag
        << QStringLiteral("Displaying BASKET screen : tickets=%1, value=%2, acceptEmv=%3")
               .arg(tickets)
               .arg(currencyText(value))
               .arg(m_acceptEmv ? 1 : 0);
    // The full basket bank is shown first, then the inset is overlaid. SharedBank must be stored
    // again on each show because the verdict screens overwrite it.
    m_lcd.lcdClear();
    m_lcd.lcdShowScreen(BasketBank, FullScreen);
    m_lcd.lcdStoreScreen(SharedBank, renderBasketDetails(tickets, value), true);
    m_lcd.lcdShowScreen(SharedBank, BasketInsetBox);
    m_timer.stop();
}

void PassengerScreen::showValidationResult(const ValidatorResult& result, int timeout)
{
    qInfo().noquote().nospace()
        << PassengerScreenTag
        << QStringLiteral(
               "Displaying VALIDATION screen : result=%1, reason=%2, type=%3, timeout=%4msec(s)")
               .arg(result.getResult() ? 1 : 0)
               .arg(ValidatorResult::denyReasonToString(result.getDenyReason()),
                    ValidatorResult::transactionTypeToString(result.getTransactionType()))
               .arg(timeout);
    // Rendered before any request, then stored in SharedBank ahead of the show request that
    // displays it.
    const FerrixLcd::Screen screen = renderValidationResult(result);
    m_lcd.lcdClear();
    m_lcd.lcdStoreScreen(SharedBank, screen, true);
    m_lcd.lcdShowScreen(SharedBank, FullScreen);
    m_lcd.ledPlay(ledColor(result));
    restartTimer(timeout);
}

void PassengerScreen::showLedPattern(bool valid)
{
    // "lime" and "red" are SVG colour names that QColor resolves to full green and full red.
    m_lcd.ledPlay(QColor(valid ? QStringLiteral("lime") : QStringLiteral("red")));
}

// --- state changes ---------------------------------------------------------

void PassengerScreen::storeStaticScreens()
{
    // SharedBank is not stored here: its content is written on each basket or verdict show.
    m_lcd.lcdClear();
    m_lcd.lcdStoreScreen(IdleBank, renderIdle(), true);
    m_lcd.lcdStoreScreen(BusyBank, renderBusy(), true);
    m_lcd.lcdStoreScreen(TryAgainBank, renderTryAgain(), true);
    m_lcd.lcdStoreScreen(InspectionBank, renderInspection(), true);
    m_lcd.lcdStoreScreen(BasketBank, renderBasket(), true);
    m_lcd.lcdStoreScreen(OutOfOrderBank, renderOutOfOrder(), true);
}

void PassengerScreen::onStatusChanged(const QVariantMap& status)
{
    // A missing "service" key reads as false. Only changes act, so repeated statuses do nothing,
    // and the first online status after construction stores the screens.
    const bool online = status.value(QStringLiteral("service")).toBool();
    if (online == m_serviceOnline)
        return;
    m_serviceOnline = online;
    if (!online) {
        emit screenOffline();
        return;
    }
    storeStaticScreens();
    emit screenOnline();
}

void PassengerScreen::setAcceptEmv(bool accept)
{
    if (accept == m_acceptEmv)
        return;
    m_acceptEmv = accept;
    // The basket is the only static screen that reads m_acceptEmv, so it is the only bank stored
    // again.
    m_lcd.lcdClear();
    m_lcd.lcdStoreScreen(BasketBank, renderBasket(), true);
    emit acceptEmvChanged();
}

void PassengerScreen::setLanguage(const QString& name)
{
    const QLocale locale(name);
    // Names that give an equal locale change nothing, and no bank is stored again.
    if (locale == m_locale)
        return;
    m_locale = locale;
    storeStaticScreens();
    emit languageChanged();
}

// --- previews --------------------------------------------------------------

void PassengerScreen::dumpScreens(const QString& path)
{
    // Fixed sample values so that every verdict preview shows balance, journeys, transfer time,
    // expiry and pass days.
    ValidatorResult sample;
    sample.setBalanceAfter(300);
    sample.setJourneysAfter(5);
    sample.setTransferDuration(25);
    sample.setExpiry(QStringLiteral("02/10/2022"));
    sample.setRemainingPassDays(3);

    // Renders whatever type and reason the sample holds at call time, since the loops below change
    // it in place.
    const auto dumpVerdict = [&](const QString& directory, const QString& name) {
        const FerrixLcd::Screen screen = renderValidationResult(sample);
        if (!screen.isEmpty())
            m_lcd.lcdDumpScreen(screen, directory, name);
    };

    // Each language writes into its own subfolder, path/en or path/el, through the changed
    // m_locale.
    for (const QString& code : {QStringLiteral("en"), QStringLiteral("el")}) {
        m_locale = QLocale(code);
        const QString directory = QDir::cleanPath(path + QDir::separator() + code);

        m_lcd.lcdDumpScreen(renderIdle(), directory, QStringLiteral("idle"));
        m_lcd.lcdDumpScreen(renderBusy(), directory, QStringLiteral("busy"));
        m_lcd.lcdDumpScreen(renderTryAgain(), directory, QStringLiteral("retry"));
        m_lcd.lcdDumpScreen(renderInspection(), directory, QStringLiteral("inspection"));
        m_lcd.lcdDumpScreen(renderOutOfOrder(), directory, QStringLiteral("outOfOrder"));
        // Both basket variants are dumped by flipping m_acceptEmv around each render.
        m_acceptEmv = true;
        m_lcd.lcdDumpScreen(renderBasket(), directory, QStringLiteral("basketEmv"));
        m_acceptEmv = false;
        m_lcd.lcdDumpScreen(renderBasket(), directory, QStringLiteral("basketCash"));

        // Each listed transaction type is dumped as valid and as already validated, named
        // "<type>_<reason>".
        for (int type : {ValidatorResult::Barcode, ValidatorResult::PeriodPassValidation,
                         ValidatorResult::StoredJourneysValidation, ValidatorResult::EpurseDebit,
                         ValidatorResult::EmvValidation, ValidatorResult::TransferStoredJourneys}) {
            sample.setTransactionType(type);
            for (int reason : {ValidatorResult::Valid, ValidatorResult::CardAlreadyValidated}) {
                sample.setDenyReason(reason);
                dumpVerdict(directory, ValidatorResult::transactionTypeToString(type)
                                           + QLatin1Char('_')
                                           + ValidatorResult::denyReasonToString(reason));
            }
        }

        sample.setTransactionType(ValidatorResult::PeriodPassValidation);
        // Every deny reason from 1 up to EmvDenylistTooOld under one type. The already-validated
        // reason was dumped above, and reasons without a name ("Unknown") are skipped.
        for (int reason = 1; reason <= ValidatorResult::EmvDenylistTooOld; ++reason) {
            const QString text = ValidatorResult::denyReasonToString(reason);
            if (reason == ValidatorResult::CardAlreadyValidated || text == QLatin1String("Unknown"))
                continue;
            sample.setDenyReason(reason);
            dumpVerdict(directory, QStringLiteral("invalid_") + text);
        }
    }
    // Resets to the configured language, not to the locale held before the call.
    m_locale = QLocale(m_configuration.get(QStringLiteral("vek/lcd_language")).toString());
}
