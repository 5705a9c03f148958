#pragma once

namespace corvane::desktop {

// Picks Qt Quick's scene graph backend for this machine (app::choose_scene_backend)
// and writes its line to standard error. Needs the application object and must
// run before the first window or web engine profile exists.
void apply_scene_backend();

}  // namespace corvane::desktop
