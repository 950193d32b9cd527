#pragma once

// The robust average behind the rotation correction
// (MainWindow::correct_rotation, sv_mainwindow_rotation.cpp).

#include <vector>

namespace sv_rotation {

// The mean of the middle of the values: sorted ascending, q = n / 4, the
// values at indices q to 3q - 1 summed in float from index q upwards and
// divided by 2q (for n a multiple of 4 the middle half; for n = 7 indices 1
// and 2). With fewer than four values (q = 0) there is no middle part and
// the result is 0.
float median_average(std::vector<float> values);

} // namespace sv_rotation
