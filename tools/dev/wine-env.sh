# Sourced: the environment under which every Windows program of the build runs.
_vrn_wine_dir="$1"
export WINEPREFIX="$_vrn_wine_dir/prefix" WINEARCH=win64 WINEDEBUG=-all
export WINELOADER=/usr/lib/wine/wine64 WINESERVER=/usr/lib/wine/wineserver64
# winedbg=d: a crashing program exits (code 5) instead of hanging in the debugger.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export XDG_CACHE_HOME="$_vrn_wine_dir/cache" GST_REGISTRY="$_vrn_wine_dir/cache/gst-registry.bin"
