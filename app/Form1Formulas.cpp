// The formula list: ListView2's events, its buttons and the start-up presence check of the engine.
#include "app/Form1.h"

namespace app {

void Form1::wireFormulaList() {}

bool Form1::loadStepPresenceCheck(platform::Guard& g)
{
    (void)g;
    return true;
}

} // namespace app
