// Cost of reading settings through a configuration view: components read
// their topics at every received message, and validators make a view per card;
// and of writing one setting, as an announced back-office URL is written.
//
// Each case is timed in many samples of a few calls; the median and the 99th
// percentile per call are given, and their ratio to a bare baseline in the
// same run: looking the key up in the view's own defaults map (what a read
// costs at the least: one map lookup and a copy of the value).
#include "runtime/Configuration.h"
#include "runtime/Settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QScopedPointer>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

struct Figures {
    double median = 0;
    double p99 = 0;
};

// Per-call times in microseconds of `samples` samples, each timing
// `callsPerSample` calls of body after prepare (not timed) has run.
template <typename Prepare, typename Body>
Figures measure(int samples, int callsPerSample, Prepare&& prepare, Body&& body)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> perCall;
    perCall.reserve(static_cast<size_t>(samples));
    for (int s = 0; s < samples; ++s) {
        prepare();
        const auto start = Clock::now();
        for (int i = 0; i < callsPerSample; ++i)
            body(i);
        const auto elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start);
        perCall.push_back(elapsed.count() / callsPerSample);
    }
    std::sort(perCall.begin(), perCall.end());
    const auto at = [&](double q) {
        return perCall[std::min(perCall.size() - 1, static_cast<size_t>(q * perCall.size()))];
    };
    return {at(0.5), at(0.99)};
}

void report(const char* what, const Figures& figures, const Figures& baseline)
{
    std::printf("%-46s median %7.3f us  p99 %7.3f us  ratio %6.1f (p99 %6.1f)\n", what,
                figures.median, figures.p99, figures.median / baseline.median,
                figures.p99 / baseline.p99);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vek.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write("[vek]\nbase=vorn/bench\n");
    file.close();

    // With the default file present the store leaves the command line alone.
    const QString defaultFile = QCoreApplication::applicationDirPath() + QStringLiteral("/")
                                + QCoreApplication::applicationName() + QStringLiteral(".conf");
    QFile placeholder(defaultFile);
    if (!placeholder.exists() && placeholder.open(QIODevice::WriteOnly))
        placeholder.close();
    manager::Settings::instance()->setDefaultLocation(QFileInfo(path));

    // The card reader's client reads up to twelve topics per message.
    const QStringList readerTopics{
        QStringLiteral("rfid/sub_card_autoread"), QStringLiteral("rfid/sub_card_create"),
        QStringLiteral("rfid/sub_card_found"),    QStringLiteral("rfid/sub_card_read"),
        QStringLiteral("rfid/sub_card_removed"),  QStringLiteral("rfid/sub_card_write"),
        QStringLiteral("rfid/sub_config"),        QStringLiteral("rfid/sub_disable"),
        QStringLiteral("rfid/sub_enable"),        QStringLiteral("rfid/sub_error"),
        QStringLiteral("rfid/sub_info"),          QStringLiteral("rfid/sub_status")};

    constexpr int samples = 20000;
    constexpr int calls = 10;
    const auto nothing = [] {};
    const Configuration configuration;
    volatile int sink = 0;

    const auto single = [&](const QString& key) {
        return measure(samples, calls, nothing, [&](int) {
            sink = sink + configuration.get(key).toString().size();
        });
    };
    const QString plainKey = QStringLiteral("db/timeout_ms");
    const Figures baseline = measure(samples, calls, nothing, [&](int) {
        sink = sink + configuration.defaults().value(plainKey).toString().size();
    });
    report("baseline: defaults map lookup", baseline, baseline);
    report("get, plain default (db/timeout_ms)", single(plainKey), baseline);
    report("get, stored value (vek/base)", single(QStringLiteral("vek/base")), baseline);
    report("get, one reference (vek/pub_rfid_scanned)",
           single(QStringLiteral("vek/pub_rfid_scanned")), baseline);
    report("get, two levels (printman/sub_print_page)",
           single(QStringLiteral("printman/sub_print_page")), baseline);
    report("get, serial and key (db/pub_sc_block)", single(QStringLiteral("db/pub_sc_block")),
           baseline);
    report("get, reader client's 12 topics (per topic)",
           measure(samples / 10, 12, nothing,
                   [&](int i) {
                       sink = sink + configuration.get(readerTopics.at(i)).toString().size();
                   }),
           baseline);

    // A new view (as each card validator makes) reads every key afresh.
    QScopedPointer<Configuration> fresh;
    report("first get of 12 topics in a new view (per topic)",
           measure(
               samples / 10, 12, [&] { fresh.reset(new Configuration); },
               [&](int i) { sink = sink + fresh->get(readerTopics.at(i)).toString().size(); }),
           baseline);
    report("construct and destroy a view",
           measure(samples / 10, 1, nothing,
                   [&](int) {
                       const Configuration view;
                       sink = sink + view.defaults().size();
                   }),
           baseline);

    // An announced back-office URL is written and synced in the thread that
    // handles the announcement, before the set-up: one key into a file that
    // holds every default, the whole file replaced and synced to disk.
    configuration.save();
    const QStringList urls{QStringLiteral("https://bo-a.example.com/api"),
                           QStringLiteral("https://bo-b.example.com/api")};
    Configuration writer;
    int turn = 0;
    report("set tulvan/url: write and sync the whole file",
           measure(200, 1, nothing,
                   [&](int) { writer.set(QStringLiteral("tulvan/url"), urls.at(++turn % 2)); }),
           baseline);
    return sink == -1 ? 1 : 0;
}
