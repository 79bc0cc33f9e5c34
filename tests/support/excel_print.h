#pragma once
// Readable test output for the cells read from a sheet.

#include <ostream>

#include "sheet/excel_cells.h"

namespace quorvel {

inline void PrintTo(const ExcelCell& cell, std::ostream* os) {
  *os << "{" << cell.Row << ", \"" << cell.Value << "\"}";
}

}  // namespace quorvel
