#!/usr/bin/env bash
# Runs every shell, C++ and CMake example of README.md and docs/ as printed: in a copy of the source tree, as a user who
# is not root, with a home of its own. The C++ example is saved as example.cpp and the CMake one as CMakeLists.txt in a
# folder of their own, where the blocks that build them run; the other blocks run at the top of the tree.
# Usage: run_examples.sh SOURCE_DIR
set -euo pipefail
source=$(cd "$1" && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/drevo
home=$scratch/home
host=$home/example
mkdir -p "$tree" "$host"

# The files a fresh clone has, as they stand in the working tree.
git -C "$source" ls-files -z --cached --others --exclude-standard |
  (cd "$source" && tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -C "$tree" -xf -

# Every fenced block, in order, as files named N.language.
awk -v out="$scratch/blocks" '
  /^```/ && !inside { inside = 1; n++; file = sprintf("%s/%03d.%s", out, n, substr($0, 4)); printf "" > file; next }
  /^```/ && inside { inside = 0; close(file); next }
  inside { print > file }
' <(mkdir -p "$scratch/blocks"; cat "$source/README.md" "$source"/docs/*.md)

cpp=("$scratch"/blocks/*.cpp) cmake=("$scratch"/blocks/*.cmake)
((${#cpp[@]} == 1 && ${#cmake[@]} == 1)) || { echo "expected one C++ and one CMake example" >&2; exit 1; }
cp "${cpp[0]}" "$host/example.cpp"
cp "${cmake[0]}" "$host/CMakeLists.txt"

# Built first by whoever runs the tests, whose compiler cache then serves it; the user below finds it up to date.
start=$SECONDS
(cd "$tree" && cmake --preset release --log-level=WARNING >/dev/null && cmake --build --preset release -j 4 \
  --target drevo-host readme-example >/dev/null)
echo "(the copy built in $((SECONDS - start)) s)"

as_user=(env HOME="$home")
if ((EUID == 0)); then
  chown -R nobody:nogroup "$scratch"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups "${as_user[@]}")
fi

failed=0
run() {  # folder, commands
  echo "\$ (in ${1#"$scratch/"}) $2"
  local start=$SECONDS
  if ! (cd "$1" && "${as_user[@]}" bash -euo pipefail -c "$2" >"$scratch/output" 2>&1); then
    sed 's/^/    /' "$scratch/output"
    echo "FAILED: $2"
    failed=1
  fi
  echo "    ($((SECONDS - start)) s)"
}

for block in "$scratch"/blocks/*.sh; do
  folder=$tree
  grep -qE 'example\.cpp|-S \.' "$block" && folder=$host
  while IFS= read -r line; do
    [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
    # It runs this very test.
    [[ $line =~ ^scripts/test ]] && { echo "not run here, for it runs this test: $line"; continue; }
    run "$folder" "$line"
  done <"$block"
done

# What the examples made and what the programs that they built say.
expected="1280 x 720 at 4.000 s"
for program in build/release/bin/readme-example "$host/example" "$host/build/example"; do
  run "$tree" "test \"\$($program)\" = '$expected'"
done
run "$tree" "test -s frame.png && test -s build/demo/frame.png"
exit $failed
