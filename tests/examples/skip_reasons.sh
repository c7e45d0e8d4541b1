#!/usr/bin/env bash
# Every skipped test says why: each GTEST_SKIP in the tests gives a reason, and scripts/skipped prints it.
# Usage: skip_reasons.sh SOURCE_DIR
set -euo pipefail
source=$1
bare=$(grep -rnE 'GTEST_SKIP\(\)[[:space:]]*;' "$source/tests" || true)
[[ -z $bare ]] || { echo "FAILED: skips without a reason:"; echo "$bare"; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/scripts" "$scratch/build/release/Testing/Temporary"
cp "$source/scripts/skipped" "$scratch/scripts/"
cat >"$scratch/build/release/Testing/Temporary/LastTest.log" <<'LOG'
1/2 Test: Channel.RefusesAnotherUser
Output:
----------------------------------------------------------
[ RUN      ] Channel.RefusesAnotherUser
ipc_test.cpp:42: Skipped
only root can act
as another user

[  SKIPPED ] Channel.RefusesAnotherUser (0 ms)
<end of output>
Test Pass Reason:
Skip regular expression found in output. Regex=[\[  SKIPPED \]]
----------------------------------------------------------
2/2 Test: Channel.Passes
Output:
----------------------------------------------------------
[ RUN      ] Channel.Passes
[       OK ] Channel.Passes (0 ms)
<end of output>
Test Passed.
LOG
expected=$'Skipped:\n  Channel.RefusesAnotherUser: only root can act as another user'
output=$(bash "$scratch/scripts/skipped")
[[ $output == "$expected" ]] || { echo "FAILED: it printed:"; echo "$output"; exit 1; }
