// The search radius of the background conform, read from the command's
// argument text.
#ifndef QUORLINE_CONFORM_RADIUS_H
#define QUORLINE_CONFORM_RADIUS_H

namespace ql {

constexpr double kDefaultRadius = 1.0;

// The number the text begins with, read as atof reads it (leading white
// space skipped, the longest numeric prefix taken, the rest ignored), when
// it is greater than 0; kDefaultRadius for a null or empty text and for 0,
// negative or NaN results. No unit is read: the radius is in host units.
double conformRadius(const char *argument);

}  // namespace ql

#endif
