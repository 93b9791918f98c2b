#!/usr/bin/env bash
# The bash completions of orvixctl and orvix-host: their option and call
# lists are the ones the tools' --help shows, and completing typical
# command lines gives what a user expects.
#   completion_test.sh COMPLETION_DIR ORVIXCTL ORVIX_HOST
set -uo pipefail
dir=$1 ctl=$2 host=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# shellcheck source=/dev/null
source "$dir/orvixctl.bash" && source "$dir/orvix-host.bash" || { echo "cannot load the completions"; exit 1; }

# complete WORDS...: the completions of the last word (may be empty).
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  case $1 in
    orvixctl) _orvixctl ;;
    orvix-host) _orvix_host ;;
  esac
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {  # expect "WANTED" WORDS...
  local wanted=$1 got
  shift
  got=$(complete_words "$@")
  [ "$got" = "$wanted" ] || fail "completing '$*': got '$got', wanted '$wanted'"
}

# The lists agree with --help.
help_options() { "$1" --help | grep -oE '^  (-[a-zA-Z],)?--?[a-z][-a-z]*' | tr ',' '\n' | sed 's/^ *//' | sort -u | tr '\n' ' '; }
for tool in orvixctl orvix-host; do
  program=$ctl
  [ "$tool" = orvix-host ] && program=$host
  offered=$(complete_words "$tool" - | tr ' ' '\n' | grep -v '^--$' | sort -u | tr '\n' ' ')
  shown=$(help_options "$program")
  [ "$offered" = "$shown" ] || fail "$tool: the completion offers '$offered', --help shows '$shown'"
done
calls_shown=$("$ctl" --help | sed -n '/^Calls/,$p' | awk '/^  [a-z]/ {print $1}' | grep -vE '^(device|log)$' | sort -u | tr '\n' ' ')
calls_offered=$(complete_words orvixctl "" | tr ' ' '\n' | grep -vE '^(device|log|help)$' | sort -u | tr '\n' ' ')
[ "$calls_offered" = "$calls_shown" ] || fail "orvixctl: the completion's calls '$calls_offered', --help's '$calls_shown'"

# Typical command lines.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/devices" && touch "$work/batch.txt"
cd "$work" || exit 1
expect "getstring goto gps" orvixctl g
expect "init status stop" orvixctl device ""
expect "devices" orvixctl --device dev
expect "devices" orvixctl device status dev
expect "batch.txt" orvixctl --batch ba
expect "--capacity --help --output" orvixctl getstring 0 --
expect '\\N' orvixctl street --output ""
expect "goto" orvixctl --json -k got
expect "goto" orvixctl help got
expect "--script" orvix-host --scr
expect "batch.txt" orvix-host --log ba
expect "devices" orvix-host --init-device dev
[ "$failures" -eq 0 ] && echo "completions: all checks passed"
exit $((failures > 0))
