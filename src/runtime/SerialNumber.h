#pragma once

#include <string>

// The device serial number: the first word of "/etc/serialnumber" (white space
// before it skipped, ended by white space or the end of the file); empty when
// the file cannot be read or holds no word. The environment variable
// VEK_SERIALNUMBER_FILE, when set and not empty, names another file (tests).
std::string getSerialNumber();
