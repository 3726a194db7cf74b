#include "conform/radius.h"

#include <cstdlib>

namespace ql {

double conformRadius(const char *argument) {
  if (!argument || argument[0] == '\0') return kDefaultRadius;
  const double radius = std::strtod(argument, nullptr);
  return radius > 0.0 ? radius : kDefaultRadius;
}

}  // namespace ql
