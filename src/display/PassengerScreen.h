#pragma once

#include "display/FerrixLcd.h"
#include "media/ValidatorResult.h"

#include <QColor>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariantMap>

#include <optional>

class Configuration;

// What the passenger sees on the LCD board: the idle invitation, busy,
// try-again, out-of-order and inspection screens, the basket to pay and the
// verdict of each validation with its LED colour, in English or Greek.
//
// Static screens are rendered once into numbered banks of the board (when
// the board comes online, and again when the language or the bank-card
// acceptance changes) and then shown by number; the basket inset and the
// verdict screen share bank 5 and are stored on every show.
//
// Main thread only; rendering needs a QGuiApplication.
class PassengerScreen : public QObject
{
    Q_OBJECT
public:
    enum Bank {
        IdleBank = 0,
        BusyBank = 1,
        TryAgainBank = 2,
        OutOfOrderBank = 3,
        BasketBank = 4,
        SharedBank = 5, // the basket inset or the verdict screen
        InspectionBank = 6
    };

    // Writes the previews of every screen in both languages into a private
    // folder of its own (previewPath()); sends nothing to the board.
    PassengerScreen(FerrixLcd& lcd, Configuration& configuration, QObject* parent = nullptr);
    ~PassengerScreen() override;

    bool acceptEmv() const { return m_acceptEmv; }
    void setAcceptEmv(bool accept);
    QLocale locale() const { return m_locale; }
    void setLanguage(const QString& name);

    // Clears the display and stores every static screen in its bank.
    void storeStaticScreens();
    // Writes every screen of both languages under path/en and path/el.
    void dumpScreens(const QString& path);
    // The folder of the start-up previews; empty when none could be made.
    QString previewPath() const;

    // An image file of the operator's resource folder.
    QString resourcePath(const QString& name) const;

    FerrixLcd::Screen renderIdle() const;
    FerrixLcd::Screen renderBusy() const;
    FerrixLcd::Screen renderTryAgain() const;
    FerrixLcd::Screen renderOutOfOrder() const;
    FerrixLcd::Screen renderInspection() const;
    FerrixLcd::Screen renderBasket() const;
    FerrixLcd::Screen renderBasketDetails(int tickets, double value) const;
    // The amount in currency units in the screen locale's currency form.
    QString currencyText(double value) const;

    // The verdict screen: never empty, every verdict gets at least a
    // generic VALID, ALREADY VALIDATED or INVALID screen.
    FerrixLcd::Screen renderValidationResult(const ValidatorResult& result) const;
    // Empty for the transaction types without a screen of their own.
    FerrixLcd::Screen renderValid(const ValidatorResult& result) const;
    FerrixLcd::Screen renderAlreadyValidated(const ValidatorResult& result) const;
    FerrixLcd::Screen renderValidationLayout(const QString& symbol, const QString& title,
                                             const QString& line2, const QString& line3) const;
    FerrixLcd::Screen renderValidationLayout1(const QString& symbol, const QString& title) const;
    FerrixLcd::Screen renderValidationLayout2(const QString& symbol, const QString& title,
                                              const QString& line2, const QString& line3) const;
    FerrixLcd::Screen renderValidationLayout3(const QString& symbol, const QString& title,
                                              const QString& line2, const QString& line3) const;

    static QColor ledColor(const ValidatorResult& result);
    // The Greek text of a known English screen text in a Greek locale; the
    // text itself otherwise.
    QString translate(const QString& text) const;

public slots:
    void showIdle();
    void showBusy(int timeout = 0);
    void showTryAgain(int timeout = 0);
    void showOutOfOrder();
    void showInspection();
    void showBasket(int tickets, double value);
    void showValidationResult(const ValidatorResult& result, int timeout = 0);
    void showLedPattern(bool valid);

signals:
    void screenOnline();
    void screenOffline();
    void screenTimeout();
    void languageChanged();
    void acceptEmvChanged();

private slots:
    void onStatusChanged(const QVariantMap& status);

private:
    FerrixLcd::Screen renderGenericVerdict(const ValidatorResult& result) const;
    void restartTimer(int timeout);

    FerrixLcd& m_lcd;
    Configuration& m_configuration;
    QTimer m_timer;
    bool m_acceptEmv = false;
    bool m_serviceOnline = false;
    QLocale m_locale;
    // Whether m_locale's tag is "el", for the locale it was worked out for:
    // the tag costs more to build than the rest of a translation.
    mutable std::optional<QLocale> m_translationLocale;
    mutable bool m_greekTexts = false;
    // Made by this process alone (mode 0700, unpredictable name), so that no
    // other user can redirect the preview files; removed with the object.
    QTemporaryDir m_previews;
};
