# bash completion for tolvane-capture
_tolvane_capture() {
  local cur prev
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  case "$prev" in
    --format) COMPREPLY=($(compgen -W "jpeg png webp" -- "$cur")); return ;;
    --color-scheme) COMPREPLY=($(compgen -W "light dark" -- "$cur")); return ;;
    --media) COMPREPLY=($(compgen -W "screen print" -- "$cur")); return ;;
    --scale) COMPREPLY=($(compgen -W "1 2 3 4" -- "$cur")); return ;;
    --device)
      COMPREPLY=($(compgen -W "$(tolvane-capture --list-devices 2>/dev/null | cut -d' ' -f1)" \
        -- "$cur"))
      return ;;
    --batch|--html|--cookies|--style-file|--javascript-file|--token-file)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    --quality|--timeout|--width|--height|--margin|--delay|--memory-limit|--user-agent|--header|\
    --javascript|--wait-for|--remove|--hide|--selector|--clip|--base-url|--cookie|--auth|\
    --locale|--style|--jobs|--serve|--queue|--max-timeout|--allow-host|--deny-host)
      return ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "--quality --lossless --format --timeout --width --height --device
      --scale --margin --window --viewport-only --clip --selector --omit-background --html
      --base-url --cookie --cookies --auth --header --user-agent --ignore-https-errors
      --allow-http-errors --locale --color-scheme --media --style --style-file --javascript
      --javascript-file --wait-for --delay --remove --hide --memory-limit --batch --jobs --quiet
      --verbose --serve --queue --max-timeout --allow-file-urls --allow-unsandboxed --allow-root
      --token-file --allow-anonymous --allow-host --deny-host --allow-private --list-devices
      --help --version" \
      -- "$cur"))
    return
  fi
  # FILE: the picture formats, and folders to reach them.
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X '!*.@(jpg|jpeg|jpe|jfif|png|webp|JPG|JPEG|PNG|WEBP)' -- "$cur"))
}
complete -F _tolvane_capture tolvane-capture
