/*
 * Inverts a 2D affine transform through its determinant.
 */
#include "engine/base/types.h"

namespace engine {

AffineTransform AffineTransform::inverted() const {
  const float det = a * d - b * c;
  if (det == 0.0f) return identity();
  const float inv = 1.0f / det;
  AffineTransform r;
  r.a = d * inv;
  r.b = -b * inv;
  r.c = -c * inv;
  r.d = a * inv;
  // Carries the translation back: scale 2 with tx 6 gives tx -3.
  r.tx = (c * ty - d * tx) * inv;
  r.ty = (b * tx - a * ty) * inv;
  return r;
}

}  // namespace engine
