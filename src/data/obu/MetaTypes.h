#pragma once

namespace tulvan {

// Registers the route-model and basket types that travel through queued
// signals between threads, under the names the signals use:
// "tulvan::Route", "tulvan::RouteProgress", "tulvan_route_ptr" (also spelt
// "tulvan::Route::Ptr" and "std::shared_ptr<tulvan::Route>") and
// "Basket::Ptr" (also "std::shared_ptr<Basket>"). Call once at start-up,
// before the first queued connection carries one of them.
void registerObuMetaTypes();

} // namespace tulvan
