// The workbook list: ListView1's events, its buttons and the first-start sample recording.
#include "app/Form1.h"

namespace app {

void Form1::wireWorkbookList() {}

void Form1::loadStepSamples(platform::Guard& g)
{
    (void)g;
}

} // namespace app
