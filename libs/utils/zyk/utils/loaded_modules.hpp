#pragma once

namespace zyk {

// Keeps every shared library loaded so far in the process until the process
// ends, whoever loaded it. Ending the windowing library unloads the OpenGL
// driver; what the driver keeps for good (its one-time set-up) would then
// lie in memory that nothing points to, and a leak check at exit would
// report it under modules it can no longer name.
void keep_loaded_modules();

} // namespace zyk
