// Opens a desktop-engine session with the workbook named on the command line, says "ready" and
// waits to be killed. Its test kills it and checks that the hidden instance ends with it. With
// "--save" after the workbook it changes and saves the workbook over and over until killed.

#include "platform/spreadsheet/DesktopEngine.h"

#include <iostream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    platform::spreadsheet::Engine* engine = platform::spreadsheet::desktopEngine();
    if (engine == nullptr || argc < 2 || argc > 3)
        return 2;
    auto application = engine->createInstance();
    auto& workbook = application->open(argv[1], false);
    std::cout << "ready" << std::endl;
    if (argc == 3 && std::string(argv[2]) == "--save")
        for (int i = 0;; ++i) {
            workbook.worksheet(1).setFormula("B1", "=A1*" + std::to_string(i % 9 + 1));
            workbook.save();
        }
    for (;;)
        ::pause();
}
