#pragma once
// Synthetic photos with a known subject for the segmentation tests of the
// local direct ML service: a subject drawn in front of a backdrop (uniform or
// a vertical gradient, with a little noise) or in front of a cluttered room
// (random shapes and lines on a gradient wall, a patterned floor), with the
// drawn subject as an exact 0/255 mask.

#include <QImage>
#include <QRect>

#include <functional>

namespace ml_test {

struct scene {
    QImage photo; // RGB32
    QImage truth; // Grayscale8: 255 on the drawn subject, 0 elsewhere
    QRect box;    // the subject's bounding box
};

enum class backdrop_kind { uniform, vertical_gradient };

struct backdrop_scene_options {
    int width = 512;
    int height = 512;
    backdrop_kind backdrop = backdrop_kind::uniform;
    bool light_subject = false;  // light subject on a dark backdrop
    bool touch_bottom = false;   // the subject stands on the bottom edge
    bool with_subject = true;
};

// A textured subject (a bottle-like body with a round head) on a backdrop.
scene backdrop_scene(const backdrop_scene_options& options);

// A textured subject in front of a cluttered room, where a backdrop model
// does not hold.
scene cluttered_scene(int width, int height);

// Intersection over union of {pixels of mask where is_subject(value)} with
// the truth's 255 pixels.
double mask_iou(const QImage& mask, const QImage& truth, const std::function<bool(int value)>& is_subject);

} // namespace ml_test
