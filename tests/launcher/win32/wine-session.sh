# shellcheck shell=bash
# Sourced by run-gui-tests and demo/run-demo-windows: a virtual X display,
# a fresh Wine prefix and one Wine server for the whole run.
#
#   wine_session_start WORK   Xvfb on a free display (DISPLAY set), prefix
#                             WORK/prefix booted, a virtual desktop that
#                             draws window captions, the server kept running
#   wine_session_stop         stops the server and the display
#
# What Wine itself says goes to WORK/wine.log ($wine_log).
#
# KOLT_WINE names the Wine loader (default Debian's wine64 loader). Traps
# this avoids: wineboot runs once, alone, before anything else (parallel
# first runs of a prefix race), and the server starts with DISPLAY set
# (without it every program costs seconds, and a server started alone made
# callers hang).

wine=${KOLT_WINE:-/usr/lib/wine/wine64}
wineserver=${KOLT_WINESERVER:-wineserver}
xvfb_pid=
wine_log=

wine_session_start() {
  local work=$1
  wine_log=$work/wine.log
  [[ -n $(command -v Xvfb) ]] || { echo "Xvfb is not installed" >&2; return 1; }
  [[ -x $wine ]] || { echo "no Wine loader at $wine" >&2; return 1; }
  export WINEPREFIX=$work/prefix
  export WINEDEBUG=-all
  # No add-on downloads a run does not need, and no dialogs asking for them.
  export WINEDLLOVERRIDES="mscoree,mshtml="

  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    sleep 0.1
  done
  [[ -s $work/display ]] || { echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2; return 1; }
  DISPLAY=:$(head -n1 "$work/display")
  export DISPLAY

  mkdir -p "$WINEPREFIX"
  "$wineserver" -p
  "$wine" wineboot.exe -i > "$work/wineboot.log" 2>&1 \
    || { echo "wineboot failed: $(tail -5 "$work/wineboot.log")" >&2; return 1; }
  # In a virtual desktop Wine draws title bars itself, so a screenshot
  # shows the box's caption; it takes effect with the next server.
  "$wine" reg.exe add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >> "$wine_log" 2>&1
  "$wine" reg.exe add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f \
    >> "$wine_log" 2>&1
  "$wineserver" -k
  "$wineserver" -w
  "$wineserver" -p
}

wine_session_stop() {
  if [[ -n ${WINEPREFIX:-} && -d ${WINEPREFIX:-} ]]; then
    "$wineserver" -k >> "$wine_log" 2>&1 || true
    "$wineserver" -w >> "$wine_log" 2>&1 || true
  fi
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" >> "$wine_log" 2>&1 || true
    wait "$xvfb_pid" >> "$wine_log" 2>&1 || true
    xvfb_pid=
wine_log=
  fi
}
