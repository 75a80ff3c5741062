/*
 * Works out the cell reached by a move in a grid filled row by row, using indices alone.
 * grid_move_for_key maps a Qt key to the GridMove that grid_step takes, and nullopt leaves the key
 * to the caller.
 */
#include "find/grid_navigation.h"

#include <QtCore/qnamespace.h>

#include <algorithm>

namespace kalvoro {

int grid_step(int index, int count, int columns, GridMove move)
{
    if (count <= 0) {
        return -1;
    }
    columns = std::max(1, columns);
    // An index of -1 or one beyond the end starts from the nearest cell.
    index = std::clamp(index, 0, count - 1);
    switch (move) {
    case GridMove::Left:
        return std::max(0, index - 1);
    case GridMove::Right:
        return std::min(count - 1, index + 1);
    case GridMove::Up:
        return index >= columns ? index - columns : index;
    case GridMove::Down: {
        const int last_row = (count - 1) / columns;
        if (index / columns >= last_row) {
            return index;
        }
        // A short last row catches the move: with 7 cells in 3 columns, Down from 5 gives min(6,
        // 8) = 6.
        return std::min(count - 1, index + columns);
    }
    case GridMove::Home:
        return 0;
    case GridMove::End:
        return count - 1;
    }
    return index;
}

std::optional<GridMove> grid_move_for_key(int key, bool with_home_end)
{
    switch (key) {
    case Qt::Key_Left:
        return GridMove::Left;
    case Qt::Key_Right:
        return GridMove::Right;
    case Qt::Key_Up:
        return GridMove::Up;
    case Qt::Key_Down:
        return GridMove::Down;
    case Qt::Key_Home:
        return with_home_end ? std::optional(GridMove::Home) : std::nullopt;
    case Qt::Key_End:
        return with_home_end ? std::optional(GridMove::End) : std::nullopt;
    default:
        return std::nullopt;
    }
}

} // namespace kalvoro
