# bash completion for kestrune, morvante, taskilor and speaker: their options, the values
# --audio and --speaker take, key names for --keys, file names for the outputs (--export:
# .wav, .flac, .mid and .midi) and for speaker's --file; a value after "=" or as the next
# word ("--speaker cone"), as the commands read it.
# Written against plain bash (compgen), so it works with or without the bash-completion
# package's helpers. Installed once per command, under the command's name.

_speaker_music() {
  local line=${COMP_LINE:0:COMP_POINT}
  # The word being completed, whatever COMP_WORDBREAKS splits on ('=' and ':' by default,
  # and neither belongs to a word here): everything after the last blank.
  local current=${line##*[[:space:]]}
  local command=${line%%[[:space:]]*}
  command=${command##*/}
  local options
  if [[ "$command" == speaker ]]; then
    # After a lone --, every word is a MusicString.
    [[ " ${line% *} " == *" -- "* ]] && { COMPREPLY=(); return; }
    options="--let --file= --quiet --headless --audio= --audio-buffer= --volume= --speaker= --export= --rate=
      --trace= --plot= --help --version --
      --import= --track= --channel= --chords="
  else
    options="--window --headless --audio= --audio-buffer= --volume= --speaker= --keys= --export= --rate=
      --trace= --plot= --screen-dump= --help --version"
  fi
  # What bash replaces: the part of the word after its last break character.
  local breaks=${COMP_WORDBREAKS//[[:space:]]/}
  local replaced=$current
  if [[ -n "$breaks" ]]; then
    local i
    for ((i = ${#current} - 1; i >= 0; i--)); do
      if [[ "$breaks" == *"${current:i:1}"* ]]; then
        replaced=${current:i+1}
        break
      fi
    done
  fi
  local lead=${current:0:${#current}-${#replaced}}  # what bash keeps of the word

  # A value may be the next word after an option that needs one: the word is completed as
  # that option's value after "=" would be, and handed back without the option.
  local before=${line%"$current"}
  before=${before%"${before##*[![:space:]]}"}
  local previous=${before##*[[:space:]]}
  local spaced=
  if [[ "$previous" == --?* && "$previous" != *=* ]] &&
     [[ " $options " == *" $previous= "* || ( "$command" == speaker && "$previous" == --let ) ]]; then
    spaced=$previous=
    current=$spaced$current
  fi

  local candidates=()
  case "$current" in
    --audio=*)
      local value=${current#--audio=}
      candidates=($(compgen -W "auto device none" -- "$value"))
      candidates=("${candidates[@]/#/--audio=}")
      ;;
    --speaker=*)
      local value=${current#--speaker=}
      candidates=($(compgen -W "ideal cone piezo" -- "$value"))
      candidates=("${candidates[@]/#/--speaker=}")
      ;;
    --keys=*)
      # The entry being typed is the part after the last comma; a name is complete once
      # it is followed by '@' and a time, which is the user's to type.
      local value=${current#--keys=}
      local entry=${value##*,}
      local done_part=${value:0:${#value}-${#entry}}
      if [[ "$entry" != *@* ]]; then
        local names="F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12 Esc Enter Space Tab Backspace
          Up Down Left Right Home End PgUp PgDn Ins Del Pause Shift"
        local modifier f
        for modifier in Shift Ctrl Alt; do
          for f in F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12 Esc Enter Space Tab Backspace Up \
            Down Left Right Home End PgUp PgDn Ins Del; do
            names+=" $modifier+$f"
          done
        done
        local letter
        for letter in {a..z}; do names+=" Ctrl+$letter Alt+$letter"; done
        # Names longer than one character ignore case.
        local name
        for name in $names; do
          [[ "${name,,}" == "${entry,,}"* ]] && candidates+=("--keys=$done_part$name@")
        done
        compopt -o nospace 2>/dev/null
      fi
      ;;
    --export=*)
      local value=${current#--export=}
      local file
      while IFS= read -r file; do
        if [[ -d "$file" ]]; then
          candidates+=("--export=$file/")
        elif [[ "${file,,}" == *.wav || "${file,,}" == *.flac || "${file,,}" == *.mid ||
                "${file,,}" == *.midi ]]; then
          candidates+=("--export=$file")
        elif [[ "$command" == speaker && "${file,,}" == *.txt ]]; then
          candidates+=("--export=$file")
        fi
      done < <(compgen -f -- "$value")
      compopt -o nospace 2>/dev/null
      ;;
    --import=*)
      # speaker's MIDI files, and the folders that may hold them.
      local value=${current#--import=}
      local file
      while IFS= read -r file; do
        if [[ -d "$file" ]]; then
          candidates+=("--import=$file/")
        elif [[ "${file,,}" == *.mid || "${file,,}" == *.midi ]]; then
          candidates+=("--import=$file")
        fi
      done < <(compgen -f -- "$value")
      compopt -o nospace 2>/dev/null
      ;;
    --chords=*)
      candidates=($(compgen -W "top arpeggio" -- "${current#--chords=}"))
      candidates=("${candidates[@]/#/--chords=}")
      ;;
    --file=*)
      local value=${current#--file=}
      local file
      [[ -z "$value" || "$value" == - ]] && candidates+=("--file=-")
      while IFS= read -r file; do
        [[ -d "$file" ]] && file+=/
        candidates+=("--file=$file")
      done < <(compgen -f -- "$value")
      compopt -o nospace 2>/dev/null
      ;;
    --trace=* | --plot=* | --screen-dump=*)
      local option=${current%%=*}
      local value=${current#*=}
      local file
      while IFS= read -r file; do
        [[ -d "$file" ]] && file+=/
        candidates+=("$option=$file")
      done < <(compgen -f -- "$value")
      compopt -o nospace 2>/dev/null
      ;;
    --*=*)
      ;;  # a number: nothing to offer
    *)
      candidates=($(compgen -W "$options" -- "$current"))
      [[ ${#candidates[@]} -eq 1 && "${candidates[0]}" == *= ]] && compopt -o nospace 2>/dev/null
      ;;
  esac
  # Hand back only the part bash replaces.
  COMPREPLY=()
  local candidate
  for candidate in "${candidates[@]}"; do
    candidate=${candidate#"$spaced"}
    [[ "$candidate" == "$lead"* ]] && COMPREPLY+=("${candidate:${#lead}}")
  done
}

complete -F _speaker_music kestrune morvante taskilor speaker
