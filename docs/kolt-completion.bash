# bash completion for kolt: subcommands, their options, files where an
# argument is a path, and the archive's entry names after the archive for
# list, test, cat, extract, delete and convert (after its output). Installed
# as share/bash-completion/completions/kolt.

# Offers the entry names of archive $1 that begin with $2, as
# "kolt list -1" gives them (control characters escaped, one a line). The
# names come from the archive, so they are compared as plain text and never
# expanded (compgen -W would expand them); bash quotes them as it inserts
# them (-o filenames, below), so no name can run anything.
_kolt_entry_names() {
  local listing name
  listing=$(command "${COMP_WORDS[0]}" list -1 -- "$1" 2>&1) || return 0
  while IFS= read -r name; do
    [[ $name == kolt:* ]] && continue
    [[ ${name:0:${#2}} == "$2" ]] && COMPREPLY+=("$name")
  done <<<"$listing"
}

# The word $1 as the shell will pass it: quotes and backslashes taken off
# and a leading "~/" made $HOME, by hand (never eval, which would run what
# the word holds).
_kolt_unquote() {
  local word=$1 out="" c quote="" k=0
  if [[ ${word:0:2} == "~/" ]]; then
    out=$HOME
    k=1
  fi
  for (( ; k < ${#word}; k++)); do
    c=${word:k:1}
    if [[ -n $quote ]]; then
      if [[ $c == "$quote" ]]; then
        quote=""
      elif [[ $quote == '"' && $c == "\\" ]]; then
        ((++k))
        out+=${word:k:1}
      else
        out+=$c
      fi
    elif [[ $c == "'" || $c == '"' ]]; then
      quote=$c
    elif [[ $c == "\\" ]]; then
      ((++k))
      out+=${word:k:1}
    else
      out+=$c
    fi
  done
  printf '%s' "$out"
}

# The operands of the subcommand at word $1 before the word being completed,
# one a line: what its options' values and "--" leave.
_kolt_operands() {
  local k word after_dashes=0
  for ((k = $1 + 1; k < COMP_CWORD; k++)); do
    word=${COMP_WORDS[k]}
    if ((after_dashes)); then
      _kolt_unquote "$word"
      echo
      continue
    fi
    case $word in
      --) after_dashes=1 ;;
      # bash splits "--opt=value" at "=": the value is the word after it.
      =) ((++k)) ;;
      -C | --directory | --key-file | --exclude | -j | --jobs | -m | --method | --level | -T | --files-from)
        # "-j 4", or "-j=4" split by bash into three words.
        ((++k))
        [[ ${COMP_WORDS[k]:-} == = ]] && ((++k))
        ;;
      -*) ;;
      *)
        _kolt_unquote "$word"
        echo
        ;;
    esac
  done
}

_kolt_complete() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local subcommands="create add delete list test cat extract convert encode decode msgtable mkdisk recover"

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
    --level)
      mapfile -t COMPREPLY < <(compgen -W "fast exact best" -- "$cur")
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
      options="-m --method --level -j --jobs --key-file -q --quiet -v --verbose --exclude -T
               --files-from --null -C --directory"
      ;;
    add)
      options="-m --method --level -j --jobs --key-file -u --update -k --keep-old-files -q
               --quiet -v --verbose --exclude -T --files-from --null -C --directory"
      ;;
    delete) options="-q --quiet -v --verbose" ;;
    list) options="--json -v --verbose -1 --names --null --exclude" ;;
    test) options="--json --scan -j --jobs --key-file -q --quiet --exclude" ;;
    recover) options="--key-file -q --quiet" ;;
    cat) options="--key-file --exclude" ;;
    extract)
      options="-C --directory --no-make-dirs --check-space --overwrite --keep-existing -k
               --keep-old-files --skip-old-files --keep-newer-files --absolute-names --stop-at-first-damage
               --key-file -j --jobs -q --quiet -v --verbose --exclude"
      ;;
    convert) options="--key-file --format -q --quiet --exclude" ;;
    encode) options="-m --method --level -o --output" ;;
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
  # After the archive (and convert's output) come entry names.
  local before=-1
  case $sub in
    list | test | cat | extract | delete) before=1 ;;
    convert) before=2 ;;
  esac
  if ((before > 0)); then
    local operands=()
    mapfile -t operands < <(_kolt_operands "$i")
    if ((${#operands[@]} >= before)) && [[ ${operands[0]} != - && -f ${operands[0]} ]]; then
      _kolt_entry_names "${operands[0]}" "$(_kolt_unquote "$cur")"
      return 0
    fi
  fi
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  return 0
}

# Matches are file names where files are offered (folders get a slash).
complete -o filenames -F _kolt_complete kolt
