#include "player_setup.hpp"

namespace zyk::viewer {

void set_up_player(effect_player& /*player*/)
{
}

} // namespace zyk::viewer
