# Bash completion for orvix-host: its options, and folders or files where
# an option takes one.
_orvix_host() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    --device|--file-dir|--init-device) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --script|--log|--state|--replay|--expect) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --street|--version-text|--coverage|--text|--request-timeout) return ;;
  esac
  # After --run -- the words are the command's.
  local i
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [ "${COMP_WORDS[i]}" = -- ]; then
      COMPREPLY=($(compgen -c -- "$cur") $(compgen -f -- "$cur"))
      return
    fi
  done
  COMPREPLY=($(compgen -W "--device --script --log --state --street --version-text --coverage --text --file-dir
                          --request-timeout --check-script --init-device --replay --timing --strict --expect --run
                          --version -h --help" -- "$cur"))
}
complete -F _orvix_host orvix-host
