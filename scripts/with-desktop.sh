#!/usr/bin/env bash
# Runs a command inside a private desktop: an Xvfb display with the openbox
# window manager, a D-Bus session bus, a PulseAudio daemon whose default sink
# is a null sink, and the accessibility bus. Everything lives in a private runtime folder and is
# stopped afterwards: only the processes this script started, by their pids.
#
#   scripts/with-desktop.sh COMMAND [ARGS...]
#
# Inside an existing private desktop (KESMOR_DESKTOP set) the command runs as it
# is, so a test wrapped by this script can also run under `make test`'s one desktop.
set -euo pipefail

if (($# == 0)); then
    echo "usage: $0 COMMAND [ARGS...]" >&2
    exit 2
fi
if [[ -n ${KESMOR_DESKTOP:-} ]]; then
    exec "$@"
fi

runtime=$(mktemp -d "${TMPDIR:-/tmp}/kesmor-desktop.XXXXXX")
chmod 700 "$runtime"
pids=()

wait_for() {  # wait_for SECONDS CONDITION...
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        if ((SECONDS >= deadline)); then
            return 1
        fi
        sleep 0.05
    done
}

gone() { ! kill -0 "$1" 2>/dev/null; }
reaped() { [[ -z $(ps -o pid= -p "$1" 2>/dev/null) ]]; }

# Ends what a process of ours started, each child after its own children and
# by its pid, so that every one is reaped by its own parent.
stop_descendants() {
    local child
    for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
        stop_descendants "$child"
        kill "$child" 2>/dev/null || true
        wait_for 5 reaped "$child" || kill -KILL "$child" 2>/dev/null || true
    done
}

cleanup() {
    local status=$?
    # The accessibility bus launcher's bus and that bus's registry.
    if [[ -n ${a11y_launcher:-} ]]; then
        stop_descendants "$a11y_launcher"
    fi
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
    done
    # What has not ended after a few seconds is killed.
    for pid in "${pids[@]}"; do
        wait_for 5 gone "$pid" || kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$runtime"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# X display: Xvfb picks a free display number and writes it to a descriptor.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1920x1080x24 -nolisten tcp -noreset +extension RANDR +extension XTEST \
    >"$runtime/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 15 -u "$display_fd" display_number || { echo "[desktop] Xvfb did not start" >&2; cat "$runtime/xvfb.log" >&2; exit 1; }
exec {display_fd}>&-
export DISPLAY=":$display_number"
unset WAYLAND_DISPLAY
export XDG_RUNTIME_DIR="$runtime"
export XDG_SESSION_TYPE=x11
export GDK_BACKEND=x11
export NO_AT_BRIDGE=0

# Session bus.
dbus-daemon --session --nofork --nopidfile --address="unix:path=$runtime/bus" --print-address=1 \
    >"$runtime/bus.address" 2>"$runtime/dbus.log" &
pids+=($!)
wait_for 10 test -s "$runtime/bus.address" || { echo "[desktop] dbus-daemon did not start" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"

# Window manager, with an empty configuration of its own (no user's rc.xml,
# and nothing for it to complain about in a dialog that would take the focus).
cat >"$runtime/openbox-rc.xml" <<'RC'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc"></openbox_config>
RC
openbox --sm-disable --config-file "$runtime/openbox-rc.xml" >"$runtime/openbox.log" 2>&1 &
pids+=($!)

# Sound server with a null sink as the default sink (its monitor is the
# default source for system audio).
mkdir -p "$runtime/pulse"
cat >"$runtime/pulse/default.pa" <<PA
load-module module-native-protocol-unix socket=$runtime/pulse/native auth-anonymous=1
load-module module-null-sink sink_name=kesmor_null sink_properties=device.description=KesmorNull
set-default-sink kesmor_null
set-default-source kesmor_null.monitor
PA
HOME="$runtime" pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    --file="$runtime/pulse/default.pa" --use-pid-file=no --log-target=stderr \
    >"$runtime/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$runtime/pulse/native"
wait_for 10 test -S "$runtime/pulse/native" || { echo "[desktop] pulseaudio did not start" >&2; cat "$runtime/pulse.log" >&2; exit 1; }

wait_for 10 xdpyinfo >/dev/null 2>&1 || { echo "[desktop] display $DISPLAY is not answering" >&2; exit 1; }
# openbox claims the window manager selection when it is ready.
wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' \
    || { echo "[desktop] openbox did not start" >&2; cat "$runtime/openbox.log" >&2; exit 1; }

# Accessibility bus: the launcher owns org.a11y.Bus on the session bus, starts
# the accessibility bus (whose registry it activates) and names it on the
# root window, where programs look for it.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$runtime/at-spi.log" 2>&1 &
a11y_launcher=$!
pids+=($!)
wait_for 10 sh -c 'xprop -root AT_SPI_BUS 2>/dev/null | grep -q "unix:"' \
    || { echo "[desktop] at-spi-bus-launcher did not start" >&2; cat "$runtime/at-spi.log" >&2; exit 1; }
a11y_bus=$(xprop -root AT_SPI_BUS | sed -n 's/^AT_SPI_BUS(STRING) = "\(.*\)"$/\1/p')
# Its registry is started here, not by the bus on first use, so that it is a
# child of this script and is stopped and reaped here.
AT_SPI_BUS_ADDRESS="$a11y_bus" /usr/libexec/at-spi2-registryd >"$runtime/at-spi-registry.log" 2>&1 &
pids+=($!)
registry_ready() {
    dbus-send --bus="$a11y_bus" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.a11y.atspi.Registry 2>/dev/null | grep -q "boolean true"
}
wait_for 10 registry_ready \
    || { echo "[desktop] at-spi2-registryd did not start" >&2; cat "$runtime/at-spi-registry.log" >&2; exit 1; }

export KESMOR_DESKTOP="$runtime"
set +e
"$@"
