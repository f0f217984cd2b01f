// Private to the library: the window's icon, drawn in code so that no file has to be found.
#pragma once

#include <vector>

namespace kaleon::platform {

// The icon at each of the given sizes in the layout of _NET_WM_ICON: per size its width, its
// height, then width x height pixels as 0xAARRGGBB, rows from the top. Sizes under 1 are skipped.
std::vector<unsigned long> windowIcon(const std::vector<int>& sizes);

}  // namespace kaleon::platform
