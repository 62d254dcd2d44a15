/*
 * Returns the application identifier fixed by the build settings.
 */
#include "config/identity.h"

#include "config/build_settings.h"

namespace qv::config {

std::string_view app_identifier() { return QV_BUILD_APP_IDENTIFIER; }

}  // namespace qv::config
