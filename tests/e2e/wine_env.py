"""The Wine side of the rig: the environment of a Wine process, the
template prefix every case copies, the helper programs built once per work
folder, the processes of a prefix and the Z: path of a unix one."""

import hashlib
import json
import os
import shutil
import subprocess

import config
import processes
from config import IDLE_LIMIT
from processes import _locked, _run
from registry_files import reg_file_text
from traces import RELAY_INCLUDE

HERE = os.path.dirname(os.path.abspath(__file__))
STARTER_SOURCE = os.path.join(HERE, "starter.c")
MARKER_SOURCE = os.path.join(HERE, "marker.c")
ENVIRONMENT_SOURCE = os.path.join(HERE, "environment.c")

# Settings every case prefix has; a change here rebuilds the template.
TEMPLATE_SETTINGS = [
    # Without a window manager Wine otherwise waits 2 s inside every
    # MessageBoxA when the box closes.
    ("HKCU\\Software\\Wine\\X11 Driver", "Managed", "N"),
    # No menu entries in the unix home, no Mono or Gecko installers.
    ("HKCU\\Software\\Wine\\DllOverrides", "winemenubuilder.exe", ""),
    ("HKCU\\Software\\Wine\\DllOverrides", "mscoree", ""),
    ("HKCU\\Software\\Wine\\DllOverrides", "mshtml", ""),
    # Only takes effect under WINEDEBUG=+relay.
    ("HKCU\\Software\\Wine\\Debug", "RelayInclude", RELAY_INCLUDE),
]
TEMPLATE_RECIPE = "template 1\n" + json.dumps(TEMPLATE_SETTINGS)
DLL_OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d"


def wine_env(prefix, lang=None, debug="-all", arch="win32", overrides=""):
    """The environment of a Wine process of prefix; overrides: more of
    WINEDLLOVERRIDES ("vbscript=d"), which child processes inherit."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("WINE", "LC_")) and k not in ("LANG", "LANGUAGE", "DISPLAY")}
    env.update(WINEARCH=arch, WINEPREFIX=prefix, WINEDEBUG=debug,
               WINEDLLOVERRIDES=DLL_OVERRIDES + (";" + overrides if overrides else ""),
               LANG=lang or "C.UTF-8")
    if processes._display is not None:
        env["DISPLAY"] = processes._display.name
    return env


def template(arch="win32"):
    """The case template of arch under WORK, made once (11 s; 64-bit: 40 s)
    and rebuilt when missing or made by another recipe; a lock file
    serialises parallel test runs."""
    path = os.path.join(config.WORK, "template" if arch == "win32" else "template-" + arch)
    stamp = os.path.join(path, ".rig-recipe")
    recipe = TEMPLATE_RECIPE + "\n" + arch
    with _locked(path + ".lock"):
        try:
            with open(stamp) as f:
                if f.read() == recipe:
                    return path
        except OSError:
            pass
        shutil.rmtree(path, ignore_errors=True)
        building = path + ".new"
        shutil.rmtree(building, ignore_errors=True)
        _make_template(building, arch)
        with open(os.path.join(building, ".rig-recipe"), "w") as f:
            f.write(recipe)
        os.rename(building, path)
    return path


def _make_template(prefix, arch):
    env = wine_env(prefix, arch=arch)
    try:
        _run(["wineboot", "-i"], env=env, limit=180)
        # One file per template: the two may be made at the same time.
        settings = prefix + "-settings.reg"
        with open(settings, "w", encoding="utf-16", newline="\r\n") as f:
            f.write(reg_file_text([(key, {name: ("sz", value)}) for key, name, value
                                   in TEMPLATE_SETTINGS]))
        _run(["wine", "regedit", "/S", windows_path_of(settings)], env=env)
        _run(["wineserver", "-w"], env=env, limit=IDLE_LIMIT)
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    # A new prefix links Desktop, Documents, ... (and Templates) to the unix
    # home: deleting "the desktop shortcut" would touch the real home.
    users = os.path.join(prefix, "drive_c", "users")
    for root, dirs, _ in os.walk(users):
        for name in dirs:
            link = os.path.join(root, name)
            if os.path.islink(link):
                os.remove(link)
                os.mkdir(link)


def _helper_exe(source, subsystem, flags=()):
    """The helper built from source beside this file (subsystem "windows" or
    "console"; flags, more of the compiler's, such as "-municode" for a
    wide entry point), once per source version."""
    with open(source, "rb") as f:
        digest = hashlib.sha1(f.read() + " ".join(flags).encode()).hexdigest()[:12]
    stem = os.path.splitext(os.path.basename(source))[0]
    path = os.path.join(config.WORK, "%s-%s.exe" % (stem, digest))
    with _locked(os.path.join(config.WORK, "%s.lock" % stem)):
        if not os.path.exists(path):
            _run(["i686-w64-mingw32-gcc", "-Os", "-s", "-m" + subsystem, "-static"] +
                 list(flags) + ["-o", path + ".new", source])
            os.rename(path + ".new", path)
    return path


def starter_exe():
    """Starter.exe built from starter.c."""
    return _helper_exe(STARTER_SOURCE, "windows", ["-municode"])


def marker_exe():
    """A console program built from marker.c that, run under any name,
    leaves a mark file beside itself (its own path and ".ran")."""
    return _helper_exe(MARKER_SOURCE, "console")


def environment_exe():
    """A console program built from environment.c that, run under any name,
    writes its environment block (UTF-16) into a new file beside itself (its
    own path and ".N.env"), then waits a second."""
    return _helper_exe(ENVIRONMENT_SOURCE, "console")


def prefix_pids(prefix):
    """Ids of the Wine processes (programs and wineserver) of prefix."""
    wanted = b"WINEPREFIX=" + os.fsencode(prefix)
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            # The exe test matters: any tool started with the case's
            # environment carries WINEPREFIX too.
            if "wine" not in os.readlink("/proc/%s/exe" % entry):
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if wanted in f.read().split(b"\0"):
                    pids.append(int(entry))
        except OSError:
            continue
    return pids


def windows_path_of(unix_path):
    """The Z: path Wine gives a unix path."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")
