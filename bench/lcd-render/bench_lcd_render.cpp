// One verdict screen built, rendered and PNG-encoded (what every verdict
// costs before its store request) against the bare PNG encoding of an
// already rendered image of the same size, in the same run.
#include "display/FerrixLcd.h"
#include "display/FerrixLcdPrivate.h"
#include "display/PassengerScreen.h"
#include "runtime/Configuration.h"
#include "runtime/MqttClient.h"
#include "runtime/Settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// Calls made untimed before sampling starts, so the costs of the first calls stay out of the
// figures.
constexpr int kWarmup = 50;
constexpr int kIterations = 2000;

// Both figures are in microseconds.
struct Figures {
    double median = 0;
    double p99 = 0;
};

// Microseconds per call, each call timed on its own.
Figures measure(const std::function<void()>& operation)
{
    // Each operation is timed call by call, so a single slow call shows in the p99 and cannot blur
    // into an average.
    for (int i = 0; i < kWarmup; ++i)
        operation();
    std::vector<double> samples;
    samples.reserve(kIterations);
    for (int i = 0; i < kIterations; ++i) {
        QElapsedTimer timer;
        timer.start();
        operation();
        samples.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    std::sort(samples.begin(), samples.end());
    // The median is the sample at index size/2 and the p99 the one at size*99/100; with 2000
    // samples these are indexes 1000 and 1980, and the p99 index stays below size for any
    // non-empty set.
    return Figures{samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// Draws a 36x40 circle with a cross and saves it as PNG, so each of the three symbol files under
// the resource path set below holds a readable picture.
void writePicture(const QString& path)
{
    QImage image(36, 40, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::black, 4));
    painter.drawEllipse(2, 4, 32, 32);
    painter.drawLine(10, 12, 26, 28);
    painter.drawLine(26, 12, 10, 28);
    painter.end();
    image.save(path, "PNG");
}

// Adding each encoded size into a volatile keeps the compiler from dropping the work being timed.
volatile int g_sink = 0;

} // namespace

int main(int argc, char* argv[])
{
    // Uses the offscreen platform unless the caller chose one, so QGuiApplication starts without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Log messages are dropped, so their cost does not enter the figures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // The settings of this run live inside the temporary directory and go away with it.
    manager::Settings::instance()->setDefaultLocation(QFileInfo(dir.filePath("vek.conf")));
    Configuration configuration;
    configuration.set(QStringLiteral("vek/lcd_resource_path"), dir.path());
    configuration.set(QStringLiteral("vek/lcd_language"), QStringLiteral("el"));
    for (const char* name : {"valid.png", "warning.png", "invalid.png"})
        writePicture(dir.filePath(QLatin1String(name)));

    manager::MqttClient bus; // never connected
    FerrixLcd lcd(&bus);
    PassengerScreen screen(lcd, configuration);

    // The busiest verdict screen: symbol, title, two-line label and amount.
    ValidatorResult verdict;
    verdict.setDenyReason(ValidatorResult::CardInsufficientBalance);
    verdict.setTransactionType(ValidatorResult::StoredJourneysValidation);
    verdict.setBalanceAfter(1234);

    // Rendered once outside timing: the baseline encodes this same image, so both cases encode the
    // same size and only build and render differ.
    const QImage rendered = FerrixLcdPrivate::renderScreen(screen.renderValidationResult(verdict));
    const Figures full = measure([&] {
        const QImage image = FerrixLcdPrivate::renderScreen(screen.renderValidationResult(verdict));
        g_sink = g_sink + FerrixLcdPrivate::encodePng(image).size();
    });
    const Figures bare =
        measure([&] { g_sink = g_sink + FerrixLcdPrivate::encodePng(rendered).size(); });

    QTextStream out(stdout);
    out << "Verdict screen 128x64 (Greek, insufficient balance): build + render + PNG vs PNG "
           "of a rendered image; "
        << kIterations << " timed calls each, microseconds\n";
    out << qSetFieldWidth(28) << Qt::left << "case" << qSetFieldWidth(12) << Qt::right << "median"
        << "p99" << qSetFieldWidth(0) << "\n";
    out << qSetFieldWidth(28) << Qt::left << "render + PNG" << qSetFieldWidth(12) << Qt::right
        << QString::number(full.median, 'f', 1) << QString::number(full.p99, 'f', 1)
        << qSetFieldWidth(0) << "\n";
    out << qSetFieldWidth(28) << Qt::left << "PNG only (baseline)" << qSetFieldWidth(12)
        << Qt::right << QString::number(bare.median, 'f', 1) << QString::number(bare.p99, 'f', 1)
        << qSetFieldWidth(0) << "\n";
    out << "ratio (median): " << QString::number(full.median / bare.median, 'f', 2)
        << ", ratio (p99): " << QString::number(full.p99 / bare.p99, 'f', 2) << "\n";
    return 0;
}
