// The loader image's keyboard: the console port's interrupt, set up once the
// kernel runs.
#pragma once

namespace loader_image {

// False when the board has no console port or its interrupt cannot be had:
// then input has ended for the loader, as on a board without a keyboard.
bool StartConsoleInput();

}  // namespace loader_image
