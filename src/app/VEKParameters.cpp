// Device parameters the database service reports (the passenger-information
// media configuration) and the passenger LCD's language.
#include "app/VEKPrivate.h"

#include <QDebug>
#include <QJsonDocument>
#include <QLocale>

namespace {

const char* const VEKParametersTag = "[vek] ";
// The only device parameter these handlers act on; changes and removals of other keys are ignored.
const QString PisMediaConfigKey = QStringLiteral("PIS_MEDIA_CONFIG");

// The parameter's value as an object; false (after the critical lines) when
// it is not JSON.
bool pisConfigOf(const QString& value, const char* what, PISManager::Config& config)
{
    // A JSON array passes this check and yields a Config built from an empty object.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(value.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qCritical().noquote().nospace() << VEKParametersTag << "ERROR: " << what << value;
        qCritical().noquote().nospace() << VEKParametersTag << "ERROR: " << error.errorString();
        return false;
    }
    config = PISManager::Config::fromJson(document.object());
    return true;
}

} // namespace

// Used both for a new value from the database service and to correct a display that reports a
// different configuration.
void VEKPrivate::sendPisConfig(const PISManager::Config& config)
{
    qInfo().noquote().nospace() << VEKParametersTag << "Setting new PIS Media configuration :\n" << config.toString();
    m_pis.setConfig(config);
}

// Invalid JSON leaves the display's configuration unchanged, after pisConfigOf logs its error
// lines.
void VEKPrivate::onDeviceParamChanged(const tulvan::KeyValue::Ptr& param)
{
    if (!param || param->key() != PisMediaConfigKey)
        return;
    qInfo().noquote().nospace() << VEKParametersTag << "New PIS Media configuration received from Tulvan";
    PISManager::Config config;
    if (pisConfigOf(param->value(), "Received configuration is not valid JSON : ", config))
        sendPisConfig(config);
}

void VEKPrivate::onDeviceParamRemoved(const tulvan::KeyValue::Ptr& param)
{
    if (!param || param->key() != PisMediaConfigKey)
        return;
    qInfo().noquote().nospace() << VEKParametersTag << "PIS Media configuration removed from Tulvan";
    qWarning().noquote().nospace() << VEKParametersTag << "Clearing configuration of PIS Display";
    // Sending a default-constructed Config clears the display.
    m_pis.setConfig(PISManager::Config());
}

// Reconciles the display with the locally stored parameter, and the stored value wins. If none is
// stored, the display is cleared; if the stored value cannot be parsed, nothing changes. An equal
// value is skipped so the display is not sent its own configuration again; any other value is
// pushed.
void VEKPrivate::onPISConfigChanged(const PISManager::Config& reported)
{
    qInfo().noquote().nospace() << VEKParametersTag << "PIS Media Configuration received from PIS Display : \n"
                                << reported.toString();
    const tulvan::KeyValue::Ptr stored = m_db.findDeviceParam(PisMediaConfigKey);
    if (!stored) {
        qWarning().noquote().nospace() << VEKParametersTag << "PIS Media configuration not stored in local database";
        qWarning().noquote().nospace() << VEKParametersTag << "Clearing configuration of PIS Display";
        m_pis.setConfig(PISManager::Config());
        return;
    }
    PISManager::Config config;
    if (!pisConfigOf(stored->value(), "Stored PIS configuration is not valid JSON : ", config))
        return;
    if (config == reported) {
        qInfo().noquote().nospace() << VEKParametersTag << "PIS stored configuration matches current configuration. Skipping.";
        return;
    }
    sendPisConfig(config);
}

// Going offline is only logged; the device info is read and logged only when the display comes
// online.
void VEKPrivate::onPISStateChanged(bool online)
{
    qInfo().noquote().nospace() << VEKParametersTag << "PIS Display state changed : " << (online ? "Online" : "Offline");
    if (!online)
        return;
    const PISManager::Info info = m_pis.info();
    qInfo().noquote().nospace() << VEKParametersTag << "--- PIS INFO ---------------------";
    qInfo().noquote().nospace() << VEKParametersTag << "Device Model    : " << info.model;
    qInfo().noquote().nospace() << VEKParametersTag << "Manager Version : " << info.version;
    qInfo().noquote().nospace() << VEKParametersTag << "----------------------------------";
}

// Stores the language under vek/lcd_language, passes it to the passenger screen and makes it the
// process's default QLocale, which QLocale objects built later will use.
void VEKPrivate::onLanguageChanged(const QString& language)
{
    m_configuration.set(QStringLiteral("vek/lcd_language"), language);
    m_passengerScreen.setLanguage(language);
    const QLocale locale(language);
    QLocale::setDefault(locale);
    qInfo().noquote().nospace() << VEKParametersTag << "Locale changed : " << language;
    qInfo().noquote().nospace() << VEKParametersTag << "--- LOCALE ------------------------------------";
    qInfo().noquote().nospace() << VEKParametersTag << "Language    : " << QLocale::languageToString(locale.language());
    qInfo().noquote().nospace() << VEKParametersTag << "Script      : " << QLocale::scriptToString(locale.script());
    qInfo().noquote().nospace() << VEKParametersTag << "Country     : " << QLocale::countryToString(locale.country());
    qInfo().noquote().nospace() << VEKParametersTag << "BCP47 name  : " << locale.bcp47Name();
    qInfo().noquote().nospace() << VEKParametersTag << "Date format : " << locale.dateFormat(QLocale::ShortFormat);
    qInfo().noquote().nospace() << VEKParametersTag << "Currency    : " << locale.currencySymbol();
    // toCurrencyString(0) shows how zero is written in that locale's currency format.
    qInfo().noquote().nospace() << VEKParametersTag << "Currency ex : " << locale.toCurrencyString(0);
    qInfo().noquote().nospace() << VEKParametersTag << "-----------------------------------------------";
}
