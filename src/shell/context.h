#pragma once

#include <memory>

#include "config/app_context.h"
#include "shell/app.h"

namespace qv::shell {

// What the shell reads from the application context. The context is kept alive by the
// returned callbacks for the life of the process.
ShellContext shell_context_from(std::shared_ptr<const config::AppContext> ctx);

// Refusal text of a plugin key for a caller, or ok; shared with the authority's wording.
Access access_for(const config::AppContext& ctx, const config::BaseDirs& dirs, const std::string& key,
                  const std::string& window_label, bool local);

}  // namespace qv::shell
