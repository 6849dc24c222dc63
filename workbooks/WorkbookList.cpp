/*
 * Scans a workbook list from its first row for an exact, case-sensitive text match.
 */
#include "workbooks/WorkbookList.h"

namespace workbooks {

bool ListContains(const WorkbookList& list, const QString& text)
{
    for (qsizetype i = 0; i < list.count(); ++i) {
        if (list.text(i) == text)
            return true;
    }
    // An empty list comes straight here and yields false.
    return false;
}

} // namespace workbooks
