#pragma once

namespace tulvan {

// Lowers the calling thread's priority for background work (files, back-office
// answers), so that when the processors are busy the threads serving cards go
// first: a smaller share of a busy processor, and a thread that wakes with
// card work takes the processor from it at once. The change cannot be undone
// without privileges: call it only on a thread that does nothing else.
void lowerThisThreadsPriority();

} // namespace tulvan
