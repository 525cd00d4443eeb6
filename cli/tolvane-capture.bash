# bash completion for tolvane-capture
_tolvane_capture() {
  local cur prev
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  case "$prev" in
    --format) COMPREPLY=($(compgen -W "jpeg png" -- "$cur")); return ;;
    --color-scheme) COMPREPLY=($(compgen -W "light dark" -- "$cur")); return ;;
    --media) COMPREPLY=($(compgen -W "screen print" -- "$cur")); return ;;
    --scale) COMPREPLY=($(compgen -W "1 2 3 4" -- "$cur")); return ;;
    --batch|--token-file) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --quality|--timeout|--width|--height|--margin|--delay|--memory-limit|--user-agent|--header|\
    --javascript|--wait-for|--remove|--hide|--selector|--jobs|--serve|--queue|--max-timeout|\
    --allow-host|--deny-host)
      return ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "--quality --timeout --width --height --margin --window --format
      --allow-http-errors --user-agent --header --color-scheme --media --scale --javascript
      --wait-for --delay --remove --hide --selector --memory-limit --batch --jobs --serve --queue --max-timeout
      --allow-file-urls --allow-unsandboxed --allow-root --token-file --allow-anonymous
      --allow-host --deny-host --allow-private --help --version" \
      -- "$cur"))
    return
  fi
  # FILE: the picture formats, and folders to reach them.
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X '!*.@(jpg|jpeg|jpe|jfif|png|JPG|JPEG|PNG)' -- "$cur"))
}
complete -F _tolvane_capture tolvane-capture
