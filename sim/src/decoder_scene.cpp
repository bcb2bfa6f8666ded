/*
 * Turns the selected camera's status into a decoder scene at each call; scenes must outlive the
 * returned source.
 */
#include "sim/decoder_scene.h"

#include "sim/scene.h"

namespace sim {

DecoderSceneSource follow_cameras(const Scenes &scenes)
{
    const Scenes *cameras = &scenes;
    return [cameras] {
        SignalStatus s = cameras->selected_status();
        return DecoderScene{s.present && s.locked, s.lines == 625, 0, true};
    };
}

}  // namespace sim
