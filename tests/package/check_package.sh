#!/usr/bin/env bash
# Checks a built Varnelo .deb: its contents and dependencies, the desktop entry and AppStream
# metadata, lintian, and the unpacked programs run by an ordinary user with a fresh home folder,
# who must find every file under ~/.local/share/varnelo and nothing beside the executables.
#   tests/package/check_package.sh build/package/varnelo_<version>_amd64.deb
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "uso: tests/package/check_package.sh PAQUETE.deb" >&2
    exit 2
fi
deb="$(realpath "$1")"
app_id=app.varnelo.Varnelo
failures=0
pass() { echo "✅ $*"; }
fail() { echo "❌ $*"; failures=$((failures + 1)); }
expect() {  # expect "what" command...
    local what="$1"
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

work="$(mktemp -d /tmp/varnelo-package-check.XXXXXX)"
sim_pid=""
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill -- -"$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# --- what the package holds and needs ---------------------------------------------------------
contents="$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')"
for path in /usr/bin/varnelo /usr/bin/varnelo-cli /usr/bin/varnelo-places-sim \
    "/usr/share/applications/$app_id.desktop" "/usr/share/metainfo/$app_id.metainfo.xml" \
    "/usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
    "/usr/share/icons/hicolor/256x256/apps/$app_id.png" \
    /usr/share/man/man1/varnelo-cli.1.gz /usr/share/doc/varnelo/copyright; do
    expect "contiene $path" grep -qx -- "$path" <<<"$contents"
done
depends="$(dpkg-deb -f "$deb" Depends)"
for need in libqt6widgets6 libcurl4 libgumbo libssl3 fonts-noto-color-emoji \
    qt6-translations-l10n fonts-liberation ca-certificates; do
    expect "depende de $need" grep -q -- "$need" <<<"$depends"
done
version="$(dpkg-deb -f "$deb" Version)"

# --- validators --------------------------------------------------------------------------------
root="$work/root"
dpkg-deb -x "$deb" "$root"
expect "desktop-file-validate" desktop-file-validate "$root/usr/share/applications/$app_id.desktop"
expect "appstreamcli validate --no-net" \
    appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml"
expect "la versión $version figura en los metadatos" \
    grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/$app_id.metainfo.xml"
expect "los binarios están sin símbolos de depuración" \
    bash -c "! file '$root'/usr/bin/* | grep -q 'not stripped'"
lintian_out="$work/lintian.txt"
lintian --tag-display-limit 0 "$deb" >"$lintian_out" 2>&1 || true
if grep -q '^E: ' "$lintian_out"; then
    fail "lintian sin errores"
else
    pass "lintian sin errores"
fi
sed 's/^/   lintian: /' "$lintian_out"

# --- the unpacked programs, run by an ordinary user -------------------------------------------
# As root: the unpacked tree stays root's and the programs run as nobody. Otherwise the tree is
# made read-only for the current user.
home="$work/home"
leads="$work/leads"
mkdir -p "$home" "$leads"
chmod 755 "$work"
if [ "$(id -u)" -eq 0 ]; then
    chown nobody: "$home" "$leads"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
else
    chmod -R a-w "$root/usr/bin"
    as_user=()
fi
bin="$root/usr/bin"
data="$home/.local/share/varnelo"
run() {  # a clean environment: only what the programs need
    (cd "$leads" && exec env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 \
        QT_QPA_PLATFORM=offscreen VARNELO_PLACES_BASE_URL="http://127.0.0.1:$port" \
        "${as_user[@]}" "$@")
}
before="$(ls -A "$bin")"

port=""
for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 20000))
    # In a process group of its own (job control on), which cleanup stops whole.
    set -m
    run "$bin/varnelo-places-sim" --port "$port" >"$work/sim.txt" 2>&1 &
    sim_pid=$!
    set +m
    for _ in $(seq 50); do
        grep -q "Servicio Places simulado" "$work/sim.txt" 2>/dev/null && break
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.1
    done
    grep -q "Servicio Places simulado" "$work/sim.txt" && break
    kill -- -"$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
done
expect "el servicio de prueba empaquetado arranca" test -n "$sim_pid"

# The legacy key file is looked for in the user's folder too.
mkdir -p "$data"
printf 'clave-de-prueba-antigua-123\n' >"$data/google_api_key.txt"
if [ "$(id -u)" -eq 0 ]; then chown -R nobody: "$home/.local"; fi
status_out="$(run "$bin/varnelo-cli" key status 2>&1)" || true
expect "varnelo-cli lee google_api_key.txt de la carpeta de datos" grep -q -- '-123' <<<"$status_out"
rm "$data/google_api_key.txt"
rmdir "$data" "$home/.local/share" "$home/.local"

# A fresh home: the CLI makes the folder and keeps the encrypted key there.
save_out="$(printf 'clave-de-prueba-cifrada-456\n' | run "$bin/varnelo-cli" key save 2>&1)" ||
    echo "$save_out"
expect "varnelo-cli key save guarda en ~/.local/share/varnelo" test -f "$data/.varnelo_config.enc"
expect "la carpeta de datos es solo del usuario (0700)" \
    test "$(stat -c %a "$data")" = 700
run_out="$(run "$bin/varnelo-cli" run --min-delay 0.01 --max-delay 0.02 --batch-delay 0.01 \
    --max-results 3 'cafeterías Madrid' 2>&1)" || echo "$run_out"
expect "varnelo-cli run usa la API Key guardada y escribe en --dir (la carpeta actual)" \
    test -f "$leads/data/cafeterias-madrid-data.json"

# The window, offscreen: it logs where its files are and finds the key the CLI saved.
# VARNELO_MEASURE_STARTUP makes it leave as soon as the window is shown.
gui_out="$(run env VARNELO_MEASURE_STARTUP=1 timeout 60 "$bin/varnelo" 2>&1)" || echo "$gui_out"
expect "la ventana empaquetada arranca y se cierra" grep -q '^startup_ms=' <<<"$gui_out"
first_line="$(grep -m1 ' - INFO - ' "$data/scraper.log" 2>/dev/null || true)"
expect "primera línea del registro: la carpeta de datos" \
    grep -qF " Carpeta de datos: $data" <<<"$first_line"
expect "la ventana carga la API Key que guardó varnelo-cli" \
    grep -q 'API Key cargada desde configuraci' "$data/scraper.log"
expect "nada junto a los ejecutables" test "$(ls -A "$bin")" = "$before"

if [ "$failures" -ne 0 ]; then
    echo "$failures comprobaciones fallaron"
    exit 1
fi
echo "Paquete $version comprobado"
