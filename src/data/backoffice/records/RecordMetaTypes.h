#pragma once

namespace tulvan {

// Registers every record pointer type, and the blacklist block reason,
// with Qt's meta-type system under its typedef name ("Employee::Ptr",
// "tulvan::ActionRecord::Ptr", ...), so they travel through queued signals
// and invocations. Safe to call more than once; it also runs by itself when
// the application object is created.
void registerRecordMetaTypes();

} // namespace tulvan
