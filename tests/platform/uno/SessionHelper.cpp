// Opens a desktop-engine session with the workbook named on the command line, says "ready" and
// waits to be killed. Its test kills it and checks that the hidden instance ends with it.

#include "platform/spreadsheet/DesktopEngine.h"

#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    platform::spreadsheet::Engine* engine = platform::spreadsheet::desktopEngine();
    if (engine == nullptr || argc != 2)
        return 2;
    auto application = engine->createInstance();
    application->open(argv[1], false);
    std::cout << "ready" << std::endl;
    for (;;)
        ::pause();
}
