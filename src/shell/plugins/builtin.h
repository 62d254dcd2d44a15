#pragma once

#include <memory>

#include "shell/app.h"

namespace qv::shell::plugins {

// The shell's own plugins, always present: application queries, events, and the closing of
// handles other plugins gave out ("plugin:resources|close" with { rid }).
std::unique_ptr<Plugin> make_app_plugin();
std::unique_ptr<Plugin> make_event_plugin();
std::unique_ptr<Plugin> make_resources_plugin();

}  // namespace qv::shell::plugins
