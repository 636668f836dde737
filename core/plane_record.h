#pragma once
#include <cstdint>

namespace varko {

// One plane or one shot. For a shot only x, y (position) and vx, vy (the unit
// direction) mean anything.
struct PlaneRecord {
  int16_t state = 0;  // 0 flying, 1 shot down
  float x = 0;
  float y = 0;
  int16_t colour = 0;
  int16_t heading = 0;  // whole degrees, 0 up, clockwise, 0..360
  float vx = 0;
  float vy = 0;
  int16_t life = 0;
  int16_t mark = 0;  // hit-box kind 1..3
  bool operator==(const PlaneRecord&) const = default;
};

}  // namespace varko
