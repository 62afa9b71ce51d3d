#include "data/obu/MetaTypes.h"

#include "data/obu/Basket.h"
#include "data/obu/Route.h"
#include "data/obu/RouteProgress.h"

#include <QMetaType>

namespace tulvan {

void registerObuMetaTypes()
{
    qRegisterMetaType<tulvan::Route>("tulvan::Route");
    qRegisterMetaType<tulvan::RouteProgress>("tulvan::RouteProgress");
    // Signals spell the shared pointers in several ways; a queued
    // connection finds the type by the exact spelling of its signature.
    qRegisterMetaType<tulvan::Route::Ptr>("std::shared_ptr<tulvan::Route>");
    qRegisterMetaType<tulvan::Route::Ptr>("tulvan::Route::Ptr");
    qRegisterMetaType<tulvan::Route::Ptr>("tulvan_route_ptr");
    qRegisterMetaType<Basket::Ptr>("Basket::Ptr");
    qRegisterMetaType<Basket::Ptr>("std::shared_ptr<Basket>");
}

} // namespace tulvan
