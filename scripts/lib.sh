# Shared by scripts/run and scripts/test.
QV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Builds the web UI against a service origin into a folder of its own.
qv_build_web() { # out_dir service_origin media_url
  (cd "$QV_ROOT/web" &&
    VITE_SERVICE_ORIGIN="$2" VITE_MEDIA_URL="$3" npx tsc --noEmit -p . &&
    VITE_SERVICE_ORIGIN="$2" VITE_MEDIA_URL="$3" npx vite build --bypass-lock --logLevel warn --outDir "$1")
}

# What every bench part measures but the soak: the web UI for the local service on 8787/7443 and
# the native host embedding it, in $QV_BENCH_OUT. scripts/bench builds it once before its parts.
qv_bench_build() {
  [[ ${QV_BENCH_BUILT:-} == 1 ]] && return 0
  qv_build_web "$QV_BENCH_OUT/web" "http://127.0.0.1:8787" "ws://127.0.0.1:7443" >/dev/null &&
    qv_build_native "$QV_BENCH_OUT/native" "$QV_BENCH_OUT/web" >/dev/null
}

# The local update endpoint's own keys in a folder: a minisign key pair (no password) that signs
# its packages and a TLS certificate for 127.0.0.1. Made once; remove the folder for new ones.
qv_update_keys() { # dir
  mkdir -p "$1"
  [[ -f $1/minisign.key ]] || minisign -G -W -p "$1/minisign.pub" -s "$1/minisign.key" >/dev/null || return 1
  [[ -f $1/tls.crt ]] || openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout "$1/tls.key" -out "$1/tls.crt" 2>/dev/null
}

# Configures and builds the native host, embedding the given web UI build; the ports that build
# was made for, when given, let the host's end-to-end test start the local service on them. With
# an update port and a keys folder (qv_update_keys) the host updates from the local service.
# QV_BUILD_TARGET, when set, builds that target alone (and what it needs) instead of everything.
qv_build_native() { # build_dir web_dist [service_port media_port [update_port update_keys]]
  local update=()
  if [[ -n ${5:-} && -n ${6:-} ]]; then
    update=("-DQV_UPDATER_HOST=127.0.0.1:$5"
      "-DQV_UPDATER_PUBKEY=$(base64 -w0 "$6/minisign.pub")" "-DQV_UPDATER_CA_FILE=$6/tls.crt"
      "-DQV_TEST_UPDATE_PORT=$5" "-DQV_TEST_UPDATE_KEYS=$6")
  fi
  cmake -S "$QV_ROOT" -B "$1" -DQV_WEB_DIST="$2" ${3:+-DQV_TEST_SERVICE_PORT="$3"} ${4:+-DQV_TEST_MEDIA_PORT="$4"} \
    "${update[@]}" >/dev/null &&
    cmake --build "$1" -j"${QV_JOBS:-$(nproc)}" ${QV_BUILD_TARGET:+--target "$QV_BUILD_TARGET"}
}

# Builds the fuzz targets with clang and libFuzzer (only those and what they use).
qv_build_fuzz() { # build_dir web_dist
  CC=clang CXX=clang++ cmake -S "$QV_ROOT" -B "$1" -DQV_FUZZ=ON -DQV_WEB_DIST="$2" >/dev/null &&
    cmake --build "$1" -j"${QV_JOBS:-$(nproc)}" --target qv_fuzz
}

# Runs every fuzz target for a few seconds each; writes {"passed":N,"failed":N,"runs":[...]}.
qv_fuzz_smoke() { # build_dir result_json [seconds]
  local passed=0 failed=0 runs=() t name corpus
  for t in "$1"/tests/fuzz/fuzz_*; do
    [[ -x $t ]] || continue
    name=$(basename "$t")
    corpus=$(mktemp -d)
    if timeout 120 "$t" -max_total_time="${3:-5}" -rss_limit_mb=2048 -print_final_stats=1 "$corpus" >"$1/$name.log" 2>&1; then
      passed=$((passed + 1)); runs+=("\"$name\":\"passed\""); echo "fuzz $name: passed ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$1/$name.log" | grep -o '[0-9]*$') runs)"
    else
      failed=$((failed + 1)); runs+=("\"$name\":\"failed\""); echo "fuzz $name: FAILED"; tail -30 "$1/$name.log"
    fi
    rm -rf "$corpus"
  done
  local IFS=,
  echo "{\"passed\":$passed,\"failed\":$failed,\"runs\":{${runs[*]}}}" >"$2"
  [[ $failed == 0 && $passed -gt 0 ]]
}
