#!/bin/sh
# The shell recipe of docs/test-kit.md: a test script run with a host on a
# temporary device, its log kept for a look afterwards and its requests
# checked against a golden file.
#   shell_recipe.sh ORVIX_HOST ORVIXCTL GOLDEN
set -eu
host=$1 ctl=$2 golden=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The test: the host's variables are in its environment.
cat > "$work/test.sh" <<'TEST'
set -eu
test -d "$ORVIX_DEVICE"
out=$("$ORVIXCTL" init goto 41.38 2.17 Home street close)
case $out in *'"A|Carrer de Mallorca\n"'*) ;; *) echo "unexpected output: $out"; exit 1;; esac
test -s "$ORVIX_HOST_LOG"
TEST
ORVIXCTL=$ctl "$host" --run --log "$work/host.log" -- sh "$work/test.sh"

# Afterwards: the requests against the golden file, the log in words.
"$ctl" log --expect "$golden" "$work/host.log"
"$ctl" log "$work/host.log" | grep -q 'reply: "A|Carrer de Mallorca\\n"'

# A failing test fails the run with its status.
status=0
"$host" --run -- sh -c 'exit 4' || status=$?
test "$status" -eq 4
echo "shell recipe passed"
