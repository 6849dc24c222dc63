/*
 * Builds the A1 letters by bijective base-26 division, last letter first; zero or a negative
 * number gives empty text.
 */
#include "formulas/ColumnLetters.h"

namespace formulas {

QString ColumnLetters(std::int32_t column)
{
    QString letters;
    std::int64_t n = column;
    while (n > 0) {
        letters.prepend(QChar(static_cast<char16_t>(u'A' + (n - 1) % 26)));
        n = (n - 1) / 26;
    }
    return letters;
}

} // namespace formulas
