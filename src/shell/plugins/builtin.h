#pragma once

#include <memory>

#include "shell/app.h"

namespace qv::shell::plugins {

// The shell's own plugins, always present: application queries and events.
std::unique_ptr<Plugin> make_app_plugin();
std::unique_ptr<Plugin> make_event_plugin();

}  // namespace qv::shell::plugins
