#pragma once

// The version text fixed at build time, such as "1.2.18-7-g1fe3908".
// The application version is "v" followed by it.
const char* getProjectVersion();
