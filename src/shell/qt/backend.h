#pragma once

// Plain declarations of the Qt side, so callers need no Qt headers.

#include <memory>

#include "platform/secret_store.h"
#include "shell/app.h"

namespace qv::shell::qt {

// Registers the "app" scheme and creates the application object (once per process), then the
// web profile with the scheme handler. Must be the first use of the toolkit.
std::unique_ptr<Backend> make_backend(AppCore& core);

// The login-token store over QtKeychain (Secret Service on Linux) with a short time-out.
std::shared_ptr<platform::SecretStore> make_keychain_store(std::string service);

}  // namespace qv::shell::qt
