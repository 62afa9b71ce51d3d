// The verdict screens, LED colours and screen translations of PassengerScreen.
#include "display/PassengerScreen.h"

#include <QFont>
#include <QHash>

namespace {

// Every box below uses inclusive pixel corners inside this 128 by 64 screen, so right edges stop
// at 127 and bottom edges stop at 63.
const QSize ScreenSize(128, 64);
// Every text entry uses this flag, so each verdict line is centred both horizontally and
// vertically within its box.
constexpr int AlignCentred = Qt::AlignHCenter | Qt::AlignVCenter;

// Titles longer than this do not fit beside the symbol column.
constexpr int NarrowTitleLength = 8;
// Titles up to this length take the larger font over a large symbol.
constexpr int LargeTitleLength = 10;

// A QRect built from two points includes both corners, so box(0, 0, 127, 19) is 128 pixels wide
// and 20 high, and box(40, 15, 127, 39) is 88 wide and 25 high.
QRect box(int left, int top, int right, int bottom)
{
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Every verdict text in this file uses the Helvetica family; only the point size and the bold
// weight vary between the title, label and value lines.
QFont font(int pointSize, bool bold)
{
    return QFont(QStringLiteral("Helvetica"), pointSize, bold ? QFont::Bold : QFont::Normal);
}

// Line 2 of every refused verdict that has one, by deny reason.
QString refusalText(int reason)
{
    // Several reasons share one text; for example, every card-blocked reason shows
    // "Card\nBlocked". These texts are English keys that renderValidationResult passes through
    // translate(), so a text added here also needs an entry in the translation table to appear in
    // Greek. The newlines split the text over the lines of its box.
    static const QHash<int, QString> texts{
        {ValidatorResult::TicketExpired, QStringLiteral("Expired")},
        {ValidatorResult::CardExpired, QStringLiteral("Expired")},
        {ValidatorResult::TicketNotAllowedInRoute, QStringLiteral("Not\nAllowed")},
        {ValidatorResult::CardNotAllowed, QStringLiteral("Not\nAllowed")},
        {ValidatorResult::TicketNotYetActive, QStringLiteral("Not\nActive")},
        {ValidatorResult::CardInvalid, QStringLiteral("Card\nInvalid")},
        {ValidatorResult::CardInsufficientJourneys, QStringLiteral("Insufficient\nRides")},
        {ValidatorResult::CardInsufficientBalance, QStringLiteral("Insufficient\nBalance")},
        {ValidatorResult::CardInvalidTransactionCounter,
         QStringLiteral("Max\nTransactions\nReached")},
        {ValidatorResult::CardNotActiveYet, QStringLiteral("Card\nnot\nActive")},
        {ValidatorResult::CardInvalidCarrierId, QStringLiteral("Invalid\nCard")},
        {ValidatorResult::CardBlockedLost, QStringLiteral("Card\nBlocked")},
        {ValidatorResult::CardBlockedStolen, QStringLiteral("Card\nBlocked")},
        {ValidatorResult::CardBlockedRefunded, QStringLiteral("Card\nBlocked")},
        {ValidatorResult::CardBlockedMisuse, QStringLiteral("Card\nBlocked")},
        {ValidatorResult::CardBlockedDamaged, QStringLiteral("Card\nBlocked")},
        {ValidatorResult::CardBlockedOverlimit, QStringLiteral("Card\nBlocked")},
        {ValidatorResult::CardProductBlocked, QStringLiteral("Card\nBlocked")},
        {ValidatorResult::CardProductNotActive, QStringLiteral("Product\nNot\nActive")},
        {ValidatorResult::InternalError, QStringLiteral("Internal\nError")},
        {ValidatorResult::EmvInternalError, QStringLiteral("Internal\nError")},
        {ValidatorResult::UnknownError, QStringLiteral("Unknown\nError")},
        {ValidatorResult::EmvReadFailed, QStringLiteral("Read\nFailed")},
        {ValidatorResult::EmvCardRejected, QStringLiteral("Rejected")},
        {ValidatorResult::EmvSeePhone, QStringLiteral("See Phone\nFor\nInstructions")},
        {ValidatorResult::EmvTapOneCard, QStringLiteral("Tap only one\nCard")},
        {ValidatorResult::NoTicketsSelected, QStringLiteral("No Tickets\nSelected")},
        {ValidatorResult::TooManyTickets, QStringLiteral("Too many\nTickets")},
        {ValidatorResult::EmvNotAllowed, QStringLiteral("Not Allowed")},
        {ValidatorResult::ReaderCommunicationError, QStringLiteral("Card Reader\nComm Error")},
        {ValidatorResult::EmvCardOnDenylist, QStringLiteral("Card On\nDenylist")},
        {ValidatorResult::EmvCardExpired, QStringLiteral("Card Expired")},
        {ValidatorResult::EmvCardFormatError, QStringLiteral("Card Format\nError")},
        {ValidatorResult::EmvCardNotValidYet, QStringLiteral("Card Not\nValid Yet")},
        {ValidatorResult::EmvAmountTooLow, QStringLiteral("Amount Too\nLow")},
        {ValidatorResult::EmvAmountTooHigh, QStringLiteral("Amount Too\nHigh")},
        {ValidatorResult::EmvCardAlreadyUsed, QStringLiteral("Card Already\nUsed")},
        {ValidatorResult::EmvUnsupportedCard, QStringLiteral("Unsupported\nCard")},
        {ValidatorResult::EmvDenylistTooOld, QStringLiteral("Denylist Too\nOld")}};
    // A reason absent from the table, such as TicketInvalidFormat or the already-validated
    // reasons, gives an empty QString, which renderValidationResult takes to mean that the reason
    // has no screen of its own.
    return texts.value(reason);
}

// These are the three reasons that share the warning verdict. renderValidationResult,
// renderGenericVerdict and ledColor all test them through this one function, so adding a reason
// here changes both the screen and the LED.
bool isAlreadyValidated(int reason)
{
    return reason == ValidatorResult::TicketAlreadyValidated
        || reason == ValidatorResult::CardAlreadyValidated
        || reason == ValidatorResult::CardPassback;
}

} // namespace

// Title-only layout: a title band across rows 0 to 19 sits over a large symbol filling rows 20 to
// 63 at full width. It is chosen when nothing needs to be shown below the title.
FerrixLcd::Screen PassengerScreen::renderValidationLayout1(const QString& symbol,
                                                           const QString& title) const
{
    FerrixLcd::Screen screen;
    screen.size = ScreenSize;
    screen.symbols.append({symbol, box(0, 20, 127, 63)});
    // QString::size counts UTF-16 units, newlines included. For example, "VALID" (5) gets 10
    // points and "ALREADY VALIDATED" (17) gets 9.
    const int pointSize = title.size() <= LargeTitleLength ? 10 : 9;
    screen.texts.append({title, box(0, 0, 127, 19), font(pointSize, true), AlignCentred});
    return screen;
}

// Wide-title layout: the title spans the full width in rows 0 to 14. Beneath it, the symbol sits
// in the left column, and the label (rows 15 to 39) and the value (rows 40 to 63) are stacked on
// the right.
FerrixLcd::Screen PassengerScreen::renderValidationLayout2(const QString& symbol,
                                                           const QString& title,
                                                           const QString& line2,
                                                           const QString& line3) const
{
    FerrixLcd::Screen screen;
    screen.size = ScreenSize;
    screen.symbols.append({symbol, box(2, 15, 41, 63)});
    screen.texts.append({title, box(0, 0, 127, 14), font(9, true), AlignCentred});
    screen.texts.append({line2, box(40, 15, 127, 39), font(8, false), AlignCentred});
    // An empty value is left out, but the label is appended even when it is empty, and here the
    // label keeps only the upper half of the right column either way.
    if (!line3.isEmpty())
        screen.texts.append({line3, box(40, 40, 127, 63), font(9, true), AlignCentred});
    return screen;
}

// Narrow-title layout: the symbol runs the full height of the left column, and the title sits
// above the label and value in the right column starting at x 40.
FerrixLcd::Screen PassengerScreen::renderValidationLayout3(const QString& symbol,
                                                           const QString& title,
                                                           const QString& line2,
                                                           const QString& line3) const
{
    FerrixLcd::Screen screen;
    screen.size = ScreenSize;
    screen.symbols.append({symbol, box(2, 0, 41, 63)});
    screen.texts.append({title, box(40, 0, 127, 14), font(9, true), AlignCentred});
    // Without a value line, the label takes the whole column.
    const QRect line2Box = line3.isEmpty() ? box(40, 15, 127, 63) : box(40, 15, 127, 39);
    screen.texts.append({line2, line2Box, font(8, false), AlignCentred});
    if (!line3.isEmpty())
        screen.texts.append({line3, box(40, 40, 127, 63), font(9, true), AlignCentred});
    return screen;
}

// Picks the layout from which texts are present and from the title's length, tested in this order.
// For example, "ALREADY VALIDATED" with a trip count has 17 characters, more than
// NarrowTitleLength, so it gets layout 2; "VALID" with the same lines gets layout 3.
FerrixLcd::Screen PassengerScreen::renderValidationLayout(const QString& symbol,
                                                          const QString& title,
                                                          const QString& line2,
                                                          const QString& line3) const
{
    // This test comes first, so an empty title always goes to layout 3 and never reaches layout 1,
    // even when both lines are empty as well.
    if (title.isEmpty())
        return renderValidationLayout3(symbol, title, line2, line3);
    if (line2.isEmpty() && line3.isEmpty())
        return renderValidationLayout1(symbol, title);
    if (title.size() > NarrowTitleLength)
        return renderValidationLayout2(symbol, title, line2, line3);
    return renderValidationLayout3(symbol, title, line2, line3);
}

// Builds the accepted-verdict screen by transaction type, with each case choosing which remaining
// count becomes the value line. Any other type returns a default-constructed Screen, which
// renderValidationResult replaces with the generic VALID screen after its isEmpty check.
FerrixLcd::Screen PassengerScreen::renderValid(const ValidatorResult& result) const
{
    const QString symbol = resourcePath(QStringLiteral("valid.png"));
    const QString title = translate(QStringLiteral("VALID"));
    switch (result.getTransactionType()) {
    case ValidatorResult::Barcode:
        return renderValidationLayout(symbol, title, QString(), QString());
    case ValidatorResult::PeriodPassValidation:
        // The label is translated, but the count is formatted with QString::number and is not
        // passed through translate().
        return renderValidationLayout(symbol, title, translate(QStringLiteral("Remaining\nDays")),
                                      QString::number(result.getRemainingPassDays()));
    case ValidatorResult::StoredJourneysValidation:
    // A capping result shows the same remaining-trips screen as a stored-journeys validation.
    case ValidatorResult::StoredJourneysCapping:
        return renderValidationLayout(symbol, title, translate(QStringLiteral("Remaining\nTrips")),
                                      QString::number(result.getRemainingJourneys()));
    // The value line joins the duration, a space and the translated unit. For example, a duration
    // of 30 gives "30 min(s)", or "30 λεπτά" under the Greek locale.
    case ValidatorResult::TransferStoredJourneys:
        // The long title needs the full width whatever its language.
        return renderValidationLayout2(symbol, translate(QStringLiteral("TRANSFER")),
                                       translate(QStringLiteral("Valid\nFor")),
                                       QString::number(result.getTransferDuration())
                                           + QLatin1Char(' ')
                                           + translate(QStringLiteral("min(s)")));
    // With no value line, "Approved" fills the whole right column, and "VALID" (5 characters) is
    // short enough for layout 3.
    case ValidatorResult::EmvValidation:
        return renderValidationLayout(symbol, title, translate(QStringLiteral("Approved")),
                                      QString());
    default:
        return FerrixLcd::Screen();
    }
}

// Builds the warning screen for the three already-validated reasons. Unlike renderValid, it has no
// case for StoredJourneysCapping or EmvValidation, so those types take the default and end up on
// the generic ALREADY VALIDATED screen.
FerrixLcd::Screen PassengerScreen::renderAlreadyValidated(const ValidatorResult& result) const
{
    const QString symbol = resourcePath(QStringLiteral("warning.png"));
    const QString title = translate(QStringLiteral("ALREADY VALIDATED"));
    switch (result.getTransactionType()) {
    case ValidatorResult::Barcode:
        return renderValidationLayout(symbol, title, QString(), QString());
    case ValidatorResult::PeriodPassValidation:
        return renderValidationLayout(symbol, title, translate(QStringLiteral("Remaining\nDays")),
                                      QString::number(result.getRemainingPassDays()));
    case ValidatorResult::StoredJourneysValidation:
        return renderValidationLayout(symbol, title, translate(QStringLiteral("Remaining\nTrips")),
                                      QString::number(result.getRemainingJourneys()));
    case ValidatorResult::TransferStoredJourneys:
        // Unlike the valid transfer screen, this one goes through the layout chooser. "TRANSFER"
        // has 8 characters, not more than NarrowTitleLength, so it gets layout 3 in English, while
        // its 12-character Greek form gets layout 2.
        return renderValidationLayout(symbol, translate(QStringLiteral("TRANSFER")),
                                      translate(QStringLiteral("Valid\nFor")),
                                      QString::number(result.getTransferDuration())
                                          + QLatin1Char(' ')
                                          + translate(QStringLiteral("min(s)")));
    default:
        return FerrixLcd::Screen();
    }
}

// The verdicts without a screen of their own (other transaction types,
// reasons without a text) still tell the passenger whether to board.
FerrixLcd::Screen PassengerScreen::renderGenericVerdict(const ValidatorResult& result) const
{
    // Only the deny reason is read, and the title-only layout is always used, so the transaction
    // type and every count are ignored here.
    const int reason = result.getDenyReason();
    if (reason == ValidatorResult::Valid)
        return renderValidationLayout1(resourcePath(QStringLiteral("valid.png")),
                                       translate(QStringLiteral("VALID")));
    if (isAlreadyValidated(reason))
        return renderValidationLayout1(resourcePath(QStringLiteral("warning.png")),
                                       translate(QStringLiteral("ALREADY VALIDATED")));
    return renderValidationLayout1(resourcePath(QStringLiteral("invalid.png")),
                                   translate(QStringLiteral("INVALID")));
}

// Entry point for a verdict screen. Accepted and already-validated results get their own builders,
// and other refusals get an INVALID screen whose label comes from refusalText. Whatever is still
// empty afterwards falls through to renderGenericVerdict.
FerrixLcd::Screen PassengerScreen::renderValidationResult(const ValidatorResult& result) const
{
    const int reason = result.getDenyReason();
    FerrixLcd::Screen screen;
    if (reason == ValidatorResult::Valid) {
        screen = renderValid(result);
    } else if (isAlreadyValidated(reason)) {
        screen = renderAlreadyValidated(result);
    } else if (reason != ValidatorResult::TicketInvalidFormat) {
        const QString text = refusalText(reason);
        if (!text.isEmpty()) {
            QString value;
            // Only these four reasons carry a value line; the other refusals leave the value
            // empty, so layout 3 gives their text the whole right column. The balance is divided
            // by 100.0 before currencyText, so 250 becomes 2.5.
            if (reason == ValidatorResult::TicketExpired || reason == ValidatorResult::CardExpired)
                value = result.getExpiry();
            else if (reason == ValidatorResult::CardInsufficientJourneys)
                value = QString::number(result.getRemainingJourneys());
            else if (reason == ValidatorResult::CardInsufficientBalance)
                value = currencyText(result.getRemaingBalance() / 100.0);
            // Both "INVALID" and its Greek form are at most NarrowTitleLength characters, and the
            // translated label is never empty, so these screens come out in layout 3.
            screen = renderValidationLayout(resourcePath(QStringLiteral("invalid.png")),
                                            translate(QStringLiteral("INVALID")), translate(text),
                                            value);
        }
    }
    // 100 (invalid format) is the plain INVALID screen, which is also the
    // screen of every refusal without a text.
    if (screen.isEmpty())
        screen = renderGenericVerdict(result);
    return screen;
}

// Only the deny reason decides the colour: lime for valid, a slightly different green for already
// validated, and red for every other reason, including reasons that have no screen text.
QColor PassengerScreen::ledColor(const ValidatorResult& result)
{
    const int reason = result.getDenyReason();
    if (reason == ValidatorResult::Valid)
        return QColor(QStringLiteral("lime"));
    if (isAlreadyValidated(reason))
        return QColor(QStringLiteral("#20ff00"));
    return QColor(QStringLiteral("red"));
}

// Returns the Greek text for a known English key when the locale is Greek, and the key itself
// otherwise. A key missing from the table comes back unchanged in any locale, so numbers and
// amounts pass through as they are.
QString PassengerScreen::translate(const QString& text) const
{
    // Built once, at the first call (thread-safe initialisation of a local static).
    static const QHash<QString, QString> translations{
        {QStringLiteral("PRESENT TICKET"), QStringLiteral("ΠΑΡΟΥΣΙΑΣΤΕ\nΕΙΣΙΤΗΡΙΟ")},
        {QStringLiteral("PRESENT CARD"), QStringLiteral("ΠΑΡΟΥΣΙΑΣΤΕ\nΚΑΡΤΑ")},
        {QStringLiteral("PLEASE\nWAIT"), QStringLiteral("ΠΑΡΑΚΑΛΩ\nΠΕΡΙΜΕΝΕΤΕ")},
        {QStringLiteral("OUT OF\nORDER"), QStringLiteral("ΕΚΤΟΣ\nΛΕΙΤΟΥΡΓΙΑΣ")},
        {QStringLiteral("TRY\nAGAIN"), QStringLiteral("ΠΡΟΣΠΑΘΗΣΤΕ\nΠΑΛΙ")},
        {QStringLiteral("TICKETS"), QStringLiteral("ΕΙΣΙΤΗΡΙΑ")},
        {QStringLiteral("VALID"), QStringLiteral("ΕΓΚΥΡΟ")},
        {QStringLiteral("ALREADY VALIDATED"), QStringLiteral("ΗΔΗ ΕΠΙΚΥΡΩΜΕΝΟ")},
        {QStringLiteral("TRANSFER"), QStringLiteral("ΜΕΤΕΠΙΒΙΒΑΣΗ")},
        {QStringLiteral("INVALID"), QStringLiteral("ΑΚΥΡΟ")},
        {QStringLiteral("PAY CASH"), QStringLiteral("ΠΛΗΡΩΣΤΕ\nΜΕΤΡΗΤΑ")},
        {QStringLiteral("Card\nnot\nActive"), QStringLiteral("Μη\nΕνεργή\nΚάρτα")},
        {QStringLiteral("Expired"), QStringLiteral("Έληξε")},
        {QStringLiteral("Not\nAllowed"), QStringLiteral("Δεν\nΕπιτρέπεται")},
        {QStringLiteral("Not\nActive"), QStringLiteral("Μη\nΕνεργό")},
        {QStringLiteral("Card\nInvalid"), QStringLiteral("Μη\nΈγκυρη\nΚάρτα")},
        {QStringLiteral("Insufficient\nRides"), QStringLiteral("Ανεπαρκείς\nΔιαδρομές")},
        {QStringLiteral("Insufficient\nBalance"), QStringLiteral("Ανεπαρκές\nΥπόλοιπο")},
        {QStringLiteral("Maximum\nUsage\nReached"),
         QStringLiteral("Μέγιστος\nΑριθμός\nΣυναλλαγών")},
        {QStringLiteral("Card\nBlocked"), QStringLiteral("Κάρτα\nΣε Λίστα\nΑναστολής")},
        {QStringLiteral("Product\nNot\nActive"), QStringLiteral("Μη\nΕνεργό\nΠροϊόν")},
        {QStringLiteral("Remaining\nDays"), QStringLiteral("Υπόλοιπο\nΗμερών")},
        {QStringLiteral("Remaining\nTrips"), QStringLiteral("Υπόλοιπο\nΔιαδρομών")},
        {QStringLiteral("Valid\nFor"), QStringLiteral("Ισχύει\nγια")},
        {QStringLiteral("min(s)"), QStringLiteral("λεπτά")},
        {QStringLiteral("Internal\nError"), QStringLiteral("Εσωτερικό\nΣφάλμα")},
        {QStringLiteral("Unknown\nError"), QStringLiteral("Άγνωστο\nΣφάλμα")},
        {QStringLiteral("Read\nFailed"), QStringLiteral("Αποτυχία\nΑνάγνωσης")},
        {QStringLiteral("Rejected"), QStringLiteral("Απορρίφθηκε")},
        {QStringLiteral("See Phone\nFor\nInstructions"),
         QStringLiteral("Ακολουθήστε\nΟδηγίες στο\nΤηλέφωνο")},
        {QStringLiteral("Tap only one\nCard"), QStringLiteral("Πλησιάστε\nΜόνο\nΜία Κάρτα")},
        {QStringLiteral("No Tickets\nSelected"), QStringLiteral("Επιλέξτε\nΕισιτήριο")},
        {QStringLiteral("Too many\nTickets"), QStringLiteral("Μειώστε τα\nΕισιτήρια")},
        {QStringLiteral("Not Allowed"), QStringLiteral("Δεν\nΕπιτρέπεται")},
        {QStringLiteral("Card Reader\nComm Error"),
         QStringLiteral("Σφάλμα\nΕπικοινωνίας\nΑνάγνωσης")},
        {QStringLiteral("Card On\nDenylist"), QStringLiteral("Καρτα στη\nΛίστα Μη\nΑποδεκτών")},
        {QStringLiteral("Card Expired"), QStringLiteral("Ληγμένη\nΚάρτα")},
        {QStringLiteral("Card Format\nError"), QStringLiteral("Πρόβλημα\nστην Κάρτα")},
        {QStringLiteral("Card Not\nValid Yet"), QStringLiteral("Μη Ενεργή\nΚάρτα")},
        {QStringLiteral("Amount Too\nLow"), QStringLiteral("Πολύ Χαμηλό\nΠοσό")},
        {QStringLiteral("Amount Too\nHigh"), QStringLiteral("Πολύ Υψηλό\nΠοσό")},
        // Both begin with the Latin capital H, as the operator's table has it.
        {QStringLiteral("Card Already\nUsed"), QStringLiteral("H Κάρτα\nΕχει Ηδη\nΧρησιμοποιηθεί")},
        {QStringLiteral("Unsupported\nCard"), QStringLiteral("H Κάρτα Δεν\nΥποστηρίζεται")},
        {QStringLiteral("Denylist Too\nOld"), QStringLiteral("Ληγμένη\nΛίστα Μη\nΑποδεκτών")},
        {QStringLiteral("Max\nTransactions\nReached"),
         QStringLiteral("Μέγιστος\nΑριθμός\nΣυναλλαγών")},
        {QStringLiteral("Approved"), QStringLiteral("Εγκρίνεται")},
        {QStringLiteral("INSPECTING\nCARD"), QStringLiteral("ΕΠΙΘΕΩΡΗΣΗ\nΚΑΡΤΑΣ")},
        {QStringLiteral("Invalid\nCard"), QStringLiteral("Μη\nΑποδεκτή\nΚάρτα")}};
    // The lookup runs before the locale check, so the cached locale flag is refreshed only on
    // calls with a known key.
    const auto found = translations.constFind(text);
    if (found == translations.constEnd())
        return text;
    // m_greekTexts caches whether m_locale is Greek and is recomputed only when m_locale differs
    // from the locale seen last time. Both cache members are written from this const method, so
    // they must be mutable.
    if (m_translationLocale != m_locale) {
        m_translationLocale = m_locale;
        // Only a BCP 47 name of exactly "el" selects Greek; any other locale keeps the English
        // keys.
        m_greekTexts = m_locale.bcp47Name() == QLatin1String("el");
    }
    return m_greekTexts ? found.value() : text;
}
