// The route model and the basket cross threads through queued signals.
#include "data/obu/Basket.h"
#include "data/obu/MetaTypes.h"
#include "data/obu/Route.h"

#include "../fixtures/ObuFixtures.h"

#include <QThread>
#include <QtTest>

#include <atomic>

// One signal per type under test, carrying routes and baskets by value and as shared pointers,
// with the pointer types spelled both as the class typedef and as std::shared_ptr, so each
// spelling gets its own queued connection.
class Sender : public QObject
{
    Q_OBJECT
signals:
    void route(tulvan::Route route);
    void progress(const tulvan::RouteProgress& progress);
    void routePtr(tulvan::Route::Ptr route);
    void routeStdPtr(std::shared_ptr<tulvan::Route> route);
    void basket(Basket::Ptr basket);
    void basketStdPtr(std::shared_ptr<Basket> basket);
};

// Lives in a worker thread; records what arrived and in which thread.
class Receiver : public QObject
{
    Q_OBJECT
public:
    // Counts slot calls. The main thread polls it while the worker runs, so it is atomic; the
    // other fields are read only after the worker has stopped.
    std::atomic<int> received{0};
    // Set by each slot to the thread it ran in.
    QThread* seenThread = nullptr;
    int routeAxis = 0;
    int progressStop = 0;
    tulvan::Route::Ptr sharedRoute;
    tulvan::Route::Ptr sharedRouteStd;
    Basket::Ptr sharedBasket;
    Basket::Ptr sharedBasketStd;

public slots:
    void onRoute(tulvan::Route route) { routeAxis = route.getAxisId(); done(); }
    void onProgress(const tulvan::RouteProgress& progress) { progressStop = progress.getStopId(); done(); }
    void onRoutePtr(tulvan::Route::Ptr route) { sharedRoute = route; done(); }
    void onRouteStdPtr(std::shared_ptr<tulvan::Route> route) { sharedRouteStd = route; done(); }
    void onBasket(Basket::Ptr basket) { sharedBasket = basket; done(); }
    void onBasketStdPtr(std::shared_ptr<Basket> basket) { sharedBasketStd = basket; done(); }

private:
    void done()
    {
        seenThread = QThread::currentThread();
        // The count rises last, with release order, pairing with the acquire load in
        // queuedAcrossThreads: once the main thread sees 6, it also sees every field written
        // before.
        received.fetch_add(1, std::memory_order_release);
    }
};

class TestObuMetaTypes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void names_data();
    void names();
    void defaultRouteIsEnded();
    void queuedAcrossThreads();
};

void TestObuMetaTypes::initTestCase()
{
    // Registration must precede the name lookups in names() and the queued connections, which need
    // registered argument types to copy signal arguments into events.
    tulvan::registerObuMetaTypes();
}

void TestObuMetaTypes::names_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("typeId");
    const int routeId = qMetaTypeId<tulvan::Route>();
    // Each row checks that a name resolves to the id from qMetaTypeId; the three route pointer
    // spellings, and the two basket pointer spellings, must each resolve to one shared id.
    const int routePtrId = qMetaTypeId<tulvan::Route::Ptr>();
    const int basketPtrId = qMetaTypeId<Basket::Ptr>();
    QTest::newRow("route") << QByteArray("tulvan::Route") << routeId;
    QTest::newRow("progress") << QByteArray("tulvan::RouteProgress")
                              << qMetaTypeId<tulvan::RouteProgress>();
    QTest::newRow("route pointer") << QByteArray("tulvan_route_ptr") << routePtrId;
    QTest::newRow("route pointer typedef") << QByteArray("tulvan::Route::Ptr") << routePtrId;
    QTest::newRow("route std pointer") << QByteArray("std::shared_ptr<tulvan::Route>") << routePtrId;
    QTest::newRow("basket pointer") << QByteArray("Basket::Ptr") << basketPtrId;
    QTest::newRow("basket std pointer") << QByteArray("std::shared_ptr<Basket>") << basketPtrId;
}

void TestObuMetaTypes::names()
{
    QFETCH(QByteArray, name);
    QFETCH(int, typeId);
    // QMetaType::type returns UnknownType for an unregistered name, so this first check keeps two
    // unknown ids from comparing equal.
    QVERIFY(typeId != QMetaType::UnknownType);
    QCOMPARE(QMetaType::type(name.constData()), typeId);
}

void TestObuMetaTypes::defaultRouteIsEnded()
{
    // A QVariant built from a type id and a null pointer holds a default-constructed value, so a
    // default Route made through the meta-type system is Ended and has no stops.
    const QVariant made(QMetaType::type("tulvan::Route"), nullptr);
    QVERIFY(made.isValid());
    const tulvan::Route route = made.value<tulvan::Route>();
    QCOMPARE(route.getStatus(), int(tulvan::Route::Ended));
    QVERIFY(route.getStops().empty());
}

void TestObuMetaTypes::queuedAcrossThreads()
{
    QThread worker;
    Receiver receiver;
    // The receiver moves before the worker starts, so every queued slot runs in the worker thread,
    // which seenThread confirms.
    receiver.moveToThread(&worker);
    worker.start();

    Sender sender;
    connect(&sender, &Sender::route, &receiver, &Receiver::onRoute, Qt::QueuedConnection);
    connect(&sender, &Sender::progress, &receiver, &Receiver::onProgress, Qt::QueuedConnection);
    // String-based connections resolve the types by the spelling of the signature.
    connect(&sender, SIGNAL(routePtr(tulvan::Route::Ptr)), &receiver,
            SLOT(onRoutePtr(tulvan::Route::Ptr)), Qt::QueuedConnection);
    connect(&sender, SIGNAL(routeStdPtr(std::shared_ptr<tulvan::Route>)), &receiver,
            SLOT(onRouteStdPtr(std::shared_ptr<tulvan::Route>)), Qt::QueuedConnection);
    connect(&sender, SIGNAL(basket(Basket::Ptr)), &receiver, SLOT(onBasket(Basket::Ptr)),
            Qt::QueuedConnection);
    connect(&sender, SIGNAL(basketStdPtr(std::shared_ptr<Basket>)), &receiver,
            SLOT(onBasketStdPtr(std::shared_ptr<Basket>)), Qt::QueuedConnection);

    const tulvan::Route route(obufixtures::loadObject(QStringLiteral("route_three_zones.json")));
    const auto shared = std::make_shared<tulvan::Route>(route);
    const auto basket = std::make_shared<Basket>();

    // Each emission queues one event in the worker's loop, and each slot raises the count once, so
    // reaching 6 means all six arrived.
    emit sender.route(route);
    emit sender.progress(tulvan::RouteProgress(7, 202));
    emit sender.routePtr(shared);
    emit sender.routeStdPtr(shared);
    emit sender.basket(basket);
    emit sender.basketStdPtr(basket);

    // QTRY_COMPARE spins the main event loop until the count matches or its timeout passes;
    // quitting and waiting then ends the worker before its fields are read.
    QTRY_COMPARE(receiver.received.load(std::memory_order_acquire), 6);
    worker.quit();
    QVERIFY(worker.wait(5000));

    QCOMPARE(receiver.seenThread, &worker);
    QCOMPARE(receiver.routeAxis, 7);
    QCOMPARE(receiver.progressStop, 202);
    // Pointer equality shows the queued calls delivered the same shared objects, not copies of the
    // route or basket.
    QCOMPARE(receiver.sharedRoute, shared);
    QCOMPARE(receiver.sharedRouteStd, shared);
    QCOMPARE(receiver.sharedBasket, basket);
    QCOMPARE(receiver.sharedBasketStd, basket);
}

QTEST_GUILESS_MAIN(TestObuMetaTypes)
#include "tst_obumetatypes.moc"
