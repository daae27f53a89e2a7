#include "convert/row.h"

#include <stdexcept>

namespace cardwharf {

void fieldtyp::clear() {
  // A column that held a huge value gives its room back, so that one huge
  // contact does not stay in memory for the rest of the run.
  constexpr std::size_t kRoomKept = 64 * 1024;
  for (std::string& column : columns_) {
    if (column.capacity() > kRoomKept) {
      std::string().swap(column);
    } else {
      column.clear();
    }
  }
}

std::size_t fieldtyp::slot(int column) {
  if (!hasColumn(column)) {
    throw std::out_of_range("fieldtyp has no column " + std::to_string(column));
  }
  return static_cast<std::size_t>(column < kFlagColumn ? column - 1 : column - 2);
}

}  // namespace cardwharf
