#pragma once
// The zoom keys' rule over the preset levels (in percent, in list order)
// and the zoom display's text.

#include <QString>

#include <optional>
#include <vector>

// The level the "+" key (in) or the "-" key (out) goes to from the zoom z (in
// percent): in, the first level above z + 0.1; out, the level before the
// first one above z - 0.1 (the first level when that is the first). None
// when there are no levels or no such level.
std::optional<int> sv_zoom_step(const std::vector<int>& levels, float z, bool in);

// The zoom display's text for the zoom z in percent: "%1%" with z in a field
// of width 4, two decimals below 10, one below 100 and none from 100 on.
QString sv_zoom_text(float z);
