#!/usr/bin/env bash
# scripts/setup, run without root and without sudo while a package is missing, names the package, says how to install
# it and fails.
# Usage: setup_without_root.sh SOURCE_DIR
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
mkdir "$scratch/scripts"
cp "$1/scripts/setup" "$scratch/scripts/"
printf '# none of these exist\nbash\ndrevo-no-such-package\n' >"$scratch/scripts/packages.txt"

# Only the tools that it needs, and no sudo, are on its path.
mkdir "$scratch/bin"
for tool in dpkg-query grep dirname; do ln -s "$(command -v $tool)" "$scratch/bin/"; done
as_user=(env PATH="$scratch/bin")
((EUID == 0)) && as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups "${as_user[@]}")
status=0
"${as_user[@]}" "$BASH" "$scratch/scripts/setup" >"$scratch/output" 2>&1 || status=$?
cat "$scratch/output"
((status != 0)) || { echo "FAILED: it succeeded"; exit 1; }
grep -q 'missing: drevo-no-such-package$' "$scratch/output" || { echo "FAILED: the package is not named"; exit 1; }
grep -q 'apt-get install --no-install-recommends drevo-no-such-package' "$scratch/output" ||
  { echo "FAILED: it does not say how"; exit 1; }
