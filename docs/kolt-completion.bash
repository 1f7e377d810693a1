# bash completion for kolt: subcommands, their options, and files where an
# argument is a path. Installed as share/bash-completion/completions/kolt.

_kolt_complete() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local subcommands="create list test cat extract convert encode decode msgtable mkdisk"

  # The subcommand is the first word that is not an option.
  local sub="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -*) ;;
      *) sub=${COMP_WORDS[i]}; break ;;
    esac
  done

  COMPREPLY=()
  if [[ -z $sub ]]; then
    if [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "-h --help --version" -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$cur")
    fi
    return 0
  fi

  # Options that take a value: a folder, a number, a method or a file.
  case $prev in
    -C | --directory)
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return 0
      ;;
    -m | --method)
      if [[ $sub == encode || $sub == decode ]]; then
        mapfile -t COMPREPLY < <(compgen -W "rle lzh lh5" -- "$cur")
      else
        mapfile -t COMPREPLY < <(compgen -W "non rle lzh lh5 auto" -- "$cur")
      fi
      return 0
      ;;
    -j | --jobs | --size | --entry)
      return 0
      ;;
    --key-file | --texts | --setup | -o | --output)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0
      ;;
  esac

  local options=""
  case $sub in
    create) options="-m --method -j --jobs --key-file -q --quiet" ;;
    list) options="--json" ;;
    test) options="--json -j --jobs --key-file -q --quiet" ;;
    cat) options="--key-file" ;;
    extract)
      options="-C --directory --no-make-dirs --check-space --keep-existing --absolute-names
               --key-file -q --quiet"
      ;;
    convert) options="--key-file -q --quiet" ;;
    encode) options="-m --method -o --output" ;;
    decode) options="-m --method --size -o --output" ;;
    mkdisk) options="-m --method --setup --texts -q --quiet" ;;
    msgtable)
      # msgtable's own subcommand comes first, then its options.
      local action="" j
      for ((j = i + 1; j < COMP_CWORD; j++)); do
        [[ ${COMP_WORDS[j]} != -* ]] && { action=${COMP_WORDS[j]}; break; }
      done
      if [[ -z $action ]]; then
        mapfile -t COMPREPLY < <(compgen -W "show set" -- "$cur")
        return 0
      fi
      [[ $action == set ]] && options="--texts --entry"
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "-h --help $options" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
  return 0
}

# Matches are file names where files are offered (folders get a slash).
complete -o filenames -F _kolt_complete kolt
