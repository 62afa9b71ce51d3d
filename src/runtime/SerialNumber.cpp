#include "runtime/SerialNumber.h"

#include <cstdlib>
#include <fstream>

std::string getSerialNumber()
{
    const char* overridden = std::getenv("VEK_SERIALNUMBER_FILE");
    const char* path = (overridden && *overridden) ? overridden : "/etc/serialnumber";

    std::ifstream file(path);
    std::string word;
    if (file)
        file >> word;
    return word;
}
