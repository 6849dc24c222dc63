#pragma once

#include <QString>

#include <cstdint>

namespace formulas {

// Column number (from 1) to its A1 letters, bijective base 26: 1 A, 27 AA, 16384 XFD.
QString ColumnLetters(std::int32_t column);

} // namespace formulas
