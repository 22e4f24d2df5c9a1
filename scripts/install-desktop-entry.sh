#!/usr/bin/env bash
# Installs a desktop entry for the current user that hands links of the
# product's sign-in scheme (zuvuzerero:) to build/tarnwick, so that a
# browser opening a sign-in link reaches the running instance. Idempotent;
# the tools that register the scheme are used only when present.
#
# The link reaches the program as one argument, never through a shell. The
# Exec line follows the Desktop Entry rules; xdg-open on a desktop it does not
# know reads Exec lines with a plain word split instead, so when the checkout
# path holds anything but plain characters, the entry starts the program
# through a link of plain name in the user's data folder.
set -euo pipefail
cd "$(dirname "$0")/.."
program="$PWD/build/tarnwick"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
apps="$data/applications"
entry="$apps/tarnwick-ai.desktop"

plain() { [[ $1 =~ ^[A-Za-z0-9_./+,@=-]+$ ]]; }

# One argument of an Exec line: as it is when plain; else in double quotes
# with ", `, $ and \ escaped, then the key file's escape of each backslash,
# and % doubled so that it is no field code.
exec_argument() {
  local s=$1
  if plain "$s"; then
    printf '%s' "$s"
    return
  fi
  s=${s//\\/\\\\}
  s=${s//\"/\\\"}
  s=${s//\`/\\\`}
  s=${s//\$/\\\$}
  s="\"$s\""
  s=${s//\\/\\\\}
  s=${s//%/%%}
  printf '%s' "$s"
}

starter="$program"
if ! plain "$program"; then
  link="$data/tarnwick-ai/tarnwick"
  if plain "$link"; then
    mkdir -p "$data/tarnwick-ai"
    ln -sfn "$program" "$link"
    starter="$link"
  else
    echo "note: the path of $program and of $link are not plain; desktops that follow the Desktop Entry rules" \
      "open links with the entry, xdg-open on other desktops cannot" >&2
  fi
fi

mkdir -p "$apps"
tmp="$(mktemp "$apps/.tarnwick-ai.XXXXXX")"
cat >"$tmp" <<ENTRY
[Desktop Entry]
Type=Application
Name=Tarnwick AI
Comment=AI text assistant
Exec=$(exec_argument "$starter") %u
Terminal=false
NoDisplay=true
MimeType=x-scheme-handler/zuvuzerero;
ENTRY
mv -f "$tmp" "$entry"
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$apps" >/dev/null 2>&1 || true
fi
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default tarnwick-ai.desktop x-scheme-handler/zuvuzerero >/dev/null 2>&1 || true
fi
