#pragma once
// The program logo as PNG bytes: 128 px for notifications, 32 px for the window and the tray.
#include <span>

namespace qd {

std::span<const unsigned char> logo_png_128();
std::span<const unsigned char> logo_png_32();

}  // namespace qd
