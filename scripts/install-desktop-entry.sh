#!/usr/bin/env bash
# Installs a desktop entry for the current user that hands links of the
# product's sign-in scheme (zuvuzerero:) to build/tarnwick, so that a
# browser opening a sign-in link reaches the running instance. Idempotent;
# the tools that register the scheme are used only when present.
set -euo pipefail
cd "$(dirname "$0")/.."
program="$PWD/build/tarnwick"
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
entry="$apps/tarnwick-ai.desktop"
mkdir -p "$apps"
tmp="$(mktemp "$apps/.tarnwick-ai.XXXXXX")"
cat >"$tmp" <<ENTRY
[Desktop Entry]
Type=Application
Name=Tarnwick AI
Comment=AI text assistant
Exec="$program" %u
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
