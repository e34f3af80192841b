#!/bin/sh
# Runs Windows programs under wine in a prefix of their own, so that none of
# the user's wine setup applies, wine leaves nothing outside the prefix, and
# no message of wine's reaches the program's streams.
#
#   wine.sh PREFIX --start           make the prefix and start its server
#   wine.sh PREFIX PROGRAM [ARG...]  run a program there
#   wine.sh PREFIX --stop            stop the server and wait for it to end
#
# The server stays up from --start to --stop: one that ends between two
# programs, as it does by default, can meet the next one's start half-way.
set -eu
prefix=$1
shift

export WINEPREFIX="$prefix/prefix" WINEDEBUG=-all HOME="$prefix/home"
# Debian's wine keeps its server's socket in a folder it makes in $TMPDIR
# (or /tmp) and names in the prefix's file "wineserver"; wine 10's server
# aborts whenever TMPDIR is set ("free(): invalid pointer"). So no wine
# process here sees TMPDIR, and --stop removes that folder from /tmp.
unset TMPDIR
# Menus and file associations are for a desktop, of which there is none.
export WINEDLLOVERRIDES=winemenubuilder.exe=d
# A display driver that finds no display says so on standard error; a
# runtime folder of its own, and no display to find, keep it quiet.
export XDG_RUNTIME_DIR="$prefix/runtime"
unset DISPLAY WAYLAND_DISPLAY

case ${1-} in
--start)
  mkdir -p "$WINEPREFIX" "$HOME"
  mkdir -p -m 0700 "$prefix/runtime"
  # It lingers half a minute after its last program, so that it is still up
  # for the next even on a slow machine, yet goes by itself if --stop never
  # comes. Its output goes to a file: a pipe it inherited would be held open
  # for as long as it runs.
  /usr/lib/wine/wineserver --persistent=30 >"$prefix/server.log" 2>&1 </dev/null
  # Without wine32 wineboot says it cannot start the 32-bit rundll32, which
  # a 64-bit kelvo never needs; its log keeps that. With wine32 the prefix
  # runs 32-bit programs too.
  /usr/lib/wine/wine64 wineboot --init >"$prefix/wineboot.log" 2>&1 </dev/null
  # No graphics driver at all: kelvo is a console program.
  /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
    >>"$prefix/wineboot.log" 2>&1 </dev/null
  ;;
--stop)
  /usr/lib/wine/wineserver --kill 2>/dev/null || true
  /usr/lib/wine/wineserver --wait
  if [ -f "$WINEPREFIX/wineserver" ]; then
    socket_folder=$(cat "$WINEPREFIX/wineserver")
    # Only a name of the form wine itself makes.
    case $socket_folder in
    wine-??????) rm -rf "/tmp/$socket_folder" ;;
    esac
    rm -f "$WINEPREFIX/wineserver"
  fi
  ;;
*)
  # Debian's wine has no preloader to reserve the addresses Windows fixes,
  # so a randomised mapping now and then lands there and wine gives up
  # before the program starts ("failed to map the shared user data"): about
  # one start in a few thousand on a loaded machine. A fixed layout cannot.
  # A 32-bit program needs wine32's loader.
  loader=/usr/lib/wine/wine64
  case $(file --brief --dereference "$1" 2>/dev/null) in
  "PE32 "*) loader=/usr/lib/wine/wine ;;
  esac
  exec setarch "$(uname -m)" --addr-no-randomize "$loader" "$@"
  ;;
esac
