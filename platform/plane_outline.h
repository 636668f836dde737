#pragma once
// The outline every plane of the game is drawn with, and the move from the
// plane's position to its nose that comes before it. Start-up stores them for
// the battle; the icon generator draws the same plane.
namespace varko {

// The plane, nose up, drawn from its nose.
constexpr const char* kPlaneOutline =
    "NM+2,+11 M -2,+11 M -2,0 M +0,+6 M -7,-3 M +0,+3 M +10,+9 M+1,+0 M+10,-9 M-0,-3 M-7,+3 M +0,-6 M -2,0";
// From the position to the nose, blanking the line on the way.
constexpr const char* kNosePrefix = "C0 U17";

}  // namespace varko
