// The two pictures of the recording group's speed buttons, drawn here at 16 x 16 pixels, each
// with the greyed picture that a disabled button shows.
#pragma once

#include <QIcon>
#include <QImage>

namespace glyphs {

// A grey video camera with a red and a green lamp.
QImage ManualCapImage();
// A white page with a red arrow pointing down onto a floppy disk.
QImage SaveAVIImage();
// The disabled look of a picture: its dark pixels in grey with a white shadow, the rest clear.
QImage GreyedImage(const QImage& Image);
// Normal and disabled pictures together.
QIcon ButtonIcon(const QImage& Image);

}  // namespace glyphs
