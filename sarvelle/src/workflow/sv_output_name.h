#pragma once

// The texts of the Save cell that follow the current photo: the "Keep
// original size" option with the canvas size and its aspect ratio, and the
// output path without extension.

#include <QSettings>
#include <QString>

// "Keep original size (<w>x<h> - aspect ratio: <w/g>:<h/g>)" with g the
// greatest common divisor of w and h (the other value when one is 0), or
// "Keep original size" when both are 0. Translated when a translation is
// installed.
QString sv_output_size_text(int w, int h);

// The output folder as an absolute path with one "/" at its end (a folder
// given without its "/" is still that folder), followed, when photo_path is
// not empty, by the photo's file name up to its last "." (the whole name when
// it has none) and the postfix. "/p/img_01.jpg" with "/out/" and "_sv" gives
// "/out/img_01_sv".
QString sv_output_name(const QString& output_folder, const QString& photo_path, const QString& postfix);

// The postfix of the output names: the "settings_file_postfix" setting,
// "_sv" when it is not set.
QString sv_output_postfix(const QSettings& settings);
