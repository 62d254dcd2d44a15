# Shared by scripts/run and scripts/test.
QV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Builds the web UI against a service origin into a folder of its own.
qv_build_web() { # out_dir service_origin media_url
  (cd "$QV_ROOT/web" &&
    VITE_SERVICE_ORIGIN="$2" VITE_MEDIA_URL="$3" npx tsc --noEmit -p . &&
    VITE_SERVICE_ORIGIN="$2" VITE_MEDIA_URL="$3" npx vite build --bypass-lock --logLevel warn --outDir "$1")
}

# Configures and builds the native host, embedding the given web UI build; the ports that build
# was made for, when given, let the host's end-to-end test start the local service on them.
qv_build_native() { # build_dir web_dist [service_port media_port]
  cmake -S "$QV_ROOT" -B "$1" -DQV_WEB_DIST="$2" ${3:+-DQV_TEST_SERVICE_PORT="$3"} ${4:+-DQV_TEST_MEDIA_PORT="$4"} >/dev/null &&
    cmake --build "$1" -j"${QV_JOBS:-$(nproc)}"
}
