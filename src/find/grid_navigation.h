#pragma once

#include <optional>

namespace kalvoro {

enum class GridMove { Left, Right, Up, Down, Home, End };

// The cell a key leads to in a grid of count cells filled left to right, then
// top to bottom, in columns columns. Left and Right run on across rows; Down
// into a shorter last row lands on its last cell. A move off the grid stays put.
// -1 for an empty grid.
int grid_step(int index, int count, int columns, GridMove move);

// The move a key (a Qt::Key) stands for: the arrows, and Home and End where the
// keys go to the grid (a line edit keeps them for its own text).
std::optional<GridMove> grid_move_for_key(int key, bool with_home_end);

} // namespace kalvoro
