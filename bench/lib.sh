# Shared by the bench scripts: a throwaway 32-bit Wine prefix under /tmp and
# the ending of everything that prefix started. Source it; needs $BENCH_TMP.

export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

MINGW_CXX=${MINGW_CXX:-i686-w64-mingw32-g++}
# The shipped exe's code generation, so the program's sources run as they ship.
PROGRAM_FLAGS="-Os -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
  -ffunction-sections -fdata-sections -D__USE_MINGW_ANSI_STDIO=0 -DWIN32_LEAN_AND_MEAN"
# And its link: its own entry point in place of the runtime's start-up, so a
# probe starts and ends as the shipped exe does.
PROGRAM_LINK_FLAGS="-nostartfiles -Wl,-e,_WinMainCRTStartup -static -static-libgcc
  -static-libstdc++ -s -Wl,--gc-sections"
PROGRAM_LIBS="-lshell32 -ladvapi32 -luser32 -lkernel32"

make_prefix() {   # make_prefix DIR : new prefix; shell folders made real folders, not links to $HOME
  WINEPREFIX="$1" wineboot -i >/dev/null 2>&1 && WINEPREFIX="$1" timeout 60 wineserver -w || return 1
  find "$1/drive_c/users" -maxdepth 2 -type l -exec sh -c 'rm "$1" && mkdir "$1"' _ {} \;
}

prefix_pids() {   # prefix_pids DIR : PIDs of the wine processes and wineserver of prefix DIR
  local p
  for p in /proc/[0-9]*; do
    case "$(readlink "$p/exe" 2>/dev/null)" in */wine*) ;; *) continue ;; esac
    { tr '\0' '\n' < "$p/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$1" && echo "${p#/proc/}"
  done
}

bench_cleanup() {
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
    wineserver -k 2>/dev/null
    timeout 10 wineserver -w 2>/dev/null
    # The server writes the registry files as it goes: wait for it to be gone.
    local _
    for _ in $(seq 100); do
      [ -z "$(prefix_pids "$WINEPREFIX")" ] && break
      sleep 0.1
    done
  fi
  [ -n "${BENCH_TMP:-}" ] && [ -z "${BENCH_KEEP:-}" ] && rm -rf "$BENCH_TMP"
}
