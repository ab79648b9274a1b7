// Searching an image for the loader marker and the firmware marker.
#pragma once

#include <array>

#include "image/marker_values.h"

// 1 when the marker's 15 bytes occur anywhere in data[0, length), else 0.
// A buffer shorter than a marker never holds one.
[[nodiscard]] int FindLoaderMarker(const unsigned char* data, unsigned length);
[[nodiscard]] int FindFirmwareMarker(const unsigned char* data, unsigned length);

// The constants the loader carries in its own data, so that every loader file
// holds both markers: the loader marker, and the firmware marker as the last
// 15 characters of a 19-character text.
extern const std::array<char, kMarkerLength + 1> loaderMarkerText;
extern const std::array<char, kFirmwareMarkerHolderLength + 1> firmwareMarkerHolder;
