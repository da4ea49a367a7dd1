#pragma once

// What a build of the viewer adds to the player once it is made, before an
// effect is loaded: nothing in zyk_viewer (player_setup.cpp). The viewer's
// program tests build a copy of the program with a setup of their own, which
// adds a stage to every recognition pass (viewer/tests/staged_player_setup.cpp).

namespace zyk {
class effect_player;
} // namespace zyk

namespace zyk::viewer {

void set_up_player(effect_player& player);

} // namespace zyk::viewer
