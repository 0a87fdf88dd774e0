#!/usr/bin/env bash
# Takes the README's pictures of the demo mailbox with run-demo.sh, each in a
# fresh home on a virtual screen, without clicks: a workspace file written
# into that home names the folder (and the search text) the window comes back
# to, and keys pick the item or open the dialog.
#   scripts/demo-shots.sh [OUTDIR [VIEW...]]
# OUTDIR defaults to build/demo/shots; VIEWs (default all): contact,
# appointment, search, convert. Each is saved as OUTDIR/screenshot-VIEW.png.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${MARROWIN_BUILD:-$here/build}
out=$(realpath -m "${1:-$build/demo/shots}")
shift || true
views=("$@")
[ ${#views[@]} -gt 0 ] || views=(contact appointment search convert)

"$here/scripts/build.sh"
demo="$build/demo/demo.pst"
[ -f "$demo" ] || { mkdir -p "$(dirname "$demo")"; "$build/bin/pstgen" --demo "$demo"; }
mkdir -p "$out"

# The folder ids of the demo mailbox, as `marrowin-cli tree` prints them.
folder_id() { "$build/bin/marrowin-cli" tree "$demo" | sed -n "s/^ *$1 (.*#\([0-9]*\)\$/\1/p"; }
top=$(folder_id "Top of Personal Folders")

# pst_session.json as the program writes it: a checked JSON file (version 2)
# whose text opens with the XXH3-64 of the rest (common/JsonFile.h).
write_session() { # home folder-id (empty: the file itself) search-text
  python3 - "$1/.config/Tarnwick/Marrowin/pst_session.json" "$demo" "$top" "$2" "$3" <<'EOF'
import ctypes, json, os, sys, urllib.parse
path, demo, top, folder, search = sys.argv[1:]
key = urllib.parse.quote(os.path.abspath(demo), safe="") + "|"
session = {"version": 2, "openFiles": [os.path.abspath(demo)], "expandedTreePaths": [key, key + top],
           "currentTreePath": key + (top + "/" + folder if folder else ""), "searchText": search}
rest = json.dumps(session, ensure_ascii=False, separators=(",", ":"))[1:].encode()
xxh = ctypes.CDLL("libxxhash.so.0")
xxh.XXH3_64bits.restype = ctypes.c_uint64
xxh.XXH3_64bits.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
with open(path, "wb") as f:
    f.write(b'{"xxh3":"%016x",' % xxh.XXH3_64bits(rest, len(rest)) + rest)
EOF
}

# Keys: ctrl+f puts the focus in the search box and shift+Tab steps back to
# the item list, whose first row is then current but not picked: Down picks
# the second, Up after it the first. ctrl+e opens the Convert dialog.
for view in "${views[@]}"; do
  case $view in
    contact)     folder=Contacts; search=""; keys="ctrl+f shift+Tab Down" ;;
    appointment) folder=Calendar; search=""; keys="ctrl+f shift+Tab Down" ;;
    search)      folder=""; search=budget; keys="ctrl+f shift+Tab Down Up" ;;
    convert)     folder=Inbox; search=""; keys="ctrl+e" ;;
    *) echo "Unknown view: $view (contact, appointment, search, convert)" >&2; exit 2 ;;
  esac
  home=$(mktemp -d)
  write_session "$home" "${folder:+$(folder_id "$folder")}" "$search"
  HOME=$home MARROWIN_DEMO_OPEN=0 MARROWIN_SCREENSHOT="$out/screenshot-$view.png" \
    MARROWIN_SCREENSHOT_KEYS="$keys" "$here/scripts/run-demo.sh"
  rm -rf "$home"
done
