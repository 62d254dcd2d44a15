#pragma once

#include <string>
#include <string_view>

namespace qv::shell {

// The script every page runs first: defines window.__VORN_HOST__ { label, invoke, onEvent } over
// the web channel, whose own script text is `qwebchannel_js`. The channel object stays hidden.
std::string bridge_bootstrap_script(std::string_view qwebchannel_js, std::string_view label);

// Name under which the bridge object is published on the channel.
inline constexpr std::string_view kBridgeObjectName = "vornBridge";

}  // namespace qv::shell
