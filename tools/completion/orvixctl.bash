# Bash completion for orvixctl: options, calls and their options, device
# commands, and folders or files where an option takes one.
_orvixctl() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  local options="--json -k --keep-going --no-init -e --escapes --device --batch --host-log --host-program
                 --version -h --help --"
  # One word per call, as orvixctl --help lists them.
  local calls="version init getstring isopen show minimize close coverage street messagebox openfile
               waypoint-add waypoint-delete center exec goto nmea route gps"
  local lines="help sleep wait-closed quit"
  case $prev in
    --device) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --batch|--host-log|--host-program) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --capacity|--second) return ;;
    --output) COMPREPLY=('\\N'); return ;;  # typed, the shell makes it \N: a null pointer
  esac
  # The words before this one: options, then calls.
  local i word first="" last_call=""
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      --device|--batch|--host-log|--host-program) ((i++)) ;;
      -*) ;;
      *) [ -z "$first" ] && first=$word
         [[ " $calls " == *" $word "* ]] && last_call=$word ;;
    esac
  done
  if [ "$first" = device ]; then
    if [ "$COMP_CWORD" -ge 2 ] && [[ " init status stop " == *" $prev "* ]]; then
      COMPREPLY=($(compgen -d -- "$cur"))
    else
      COMPREPLY=($(compgen -W "init status stop" -- "$cur"))
    fi
    return
  fi
  if [ "$first" = log ]; then
    case $prev in
      --expect) COMPREPLY=($(compgen -f -- "$cur")) ;;
      *) COMPREPLY=($(compgen -W "-f --requests --expect" -- "$cur") $(compgen -f -- "$cur")) ;;
    esac
    return
  fi
  if [ "$first" = help ]; then
    COMPREPLY=($(compgen -W "$calls" -- "$cur"))
    return
  fi
  if [[ $cur == -* ]]; then
    local call_options=""
    case $last_call in
      street) call_options="-A --narrow --output --help" ;;
      getstring) call_options="--capacity --output --help" ;;
      nmea) call_options="-A --narrow --second --help" ;;
      messagebox|openfile|waypoint-add|waypoint-delete|goto|route|gps) call_options="-A --narrow --help" ;;
      "") call_options=$options ;;
      *) call_options="--help" ;;
    esac
    COMPREPLY=($(compgen -W "$call_options" -- "$cur"))
    return
  fi
  if [ -z "$first" ]; then
    COMPREPLY=($(compgen -W "$calls device log help" -- "$cur"))
  elif [ "$last_call" = openfile ] || [ "$last_call" = route ]; then
    COMPREPLY=($(compgen -W "$calls" -- "$cur") $(compgen -f -- "$cur"))
  else
    COMPREPLY=($(compgen -W "$calls" -- "$cur"))
  fi
}
complete -F _orvixctl orvixctl
