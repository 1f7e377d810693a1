# bash completion for kolt: subcommands, their options, files where an
# argument is a path, and the archive's entry names after the archive for
# extract, cat and delete. Installed as
# share/bash-completion/completions/kolt.

# Offers the entry names of archive $1 that begin with $2, as
# "kolt list --names" gives them. The names come from the archive, so they
# are compared as plain text and never expanded (compgen -W would expand
# them).
_kolt_entry_names() {
  local listing name
  listing=$(command "${COMP_WORDS[0]}" list --names -- "$1" 2>&1) || return 0
  while IFS= read -r name; do
    [[ $name == kolt:* ]] && continue
    [[ ${name:0:${#2}} == "$2" ]] && COMPREPLY+=("$name")
  done <<<"$listing"
}

_kolt_complete() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local subcommands="create add delete list test cat extract convert encode decode msgtable mkdisk"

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
    --format)
      mapfile -t COMPREPLY < <(compgen -W "tar tgz zip" -- "$cur")
      return 0
      ;;
    -j | --jobs | --size | --entry | --exclude)
      return 0
      ;;
    --key-file | --texts | --setup | -o | --output | -T | --files-from)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0
      ;;
  esac

  local options=""
  case $sub in
    create)
      options="-m --method -j --jobs --key-file -q --quiet -v --verbose --exclude -T --files-from
               --null"
      ;;
    add)
      options="-m --method -j --jobs --key-file -u --update -k --keep-old-files -q --quiet -v
               --verbose --exclude -T --files-from --null"
      ;;
    delete) options="-q --quiet -v --verbose" ;;
    list) options="--json -v --verbose -1 --names --null --exclude" ;;
    test) options="--json -j --jobs --key-file -q --quiet --exclude" ;;
    cat) options="--key-file --exclude" ;;
    extract)
      options="-C --directory --no-make-dirs --check-space --overwrite --keep-existing -k
               --keep-old-files --skip-old-files --keep-newer-files --absolute-names --key-file -j
               --jobs -q --quiet -v --verbose --exclude"
      ;;
    convert) options="--key-file --format -q --quiet --exclude" ;;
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
    return 0
  fi
  # After the archive, extract, cat and delete take entry names.
  if [[ $sub == extract || $sub == cat || $sub == delete ]]; then
    local archive="" k
    for ((k = i + 1; k < COMP_CWORD; k++)); do
      case ${COMP_WORDS[k]} in
        -C | --directory | --key-file | --exclude) ((k++)) ;;
        -*) ;;
        *) archive=${COMP_WORDS[k]}; break ;;
      esac
    done
    if [[ -n $archive && -f $archive ]]; then
      _kolt_entry_names "$archive" "$cur"
      return 0
    fi
  fi
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  return 0
}

# Matches are file names where files are offered (folders get a slash).
complete -o filenames -F _kolt_complete kolt
