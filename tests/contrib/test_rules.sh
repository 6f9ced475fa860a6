#!/bin/sh
# promtool test rules on the file given; status 77 (skipped) without promtool.
command -v promtool >/dev/null 2>&1 || { echo "promtool is not installed (Debian package prometheus)"; exit 77; }
exec promtool test rules "$1"
