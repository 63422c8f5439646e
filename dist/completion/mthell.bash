# bash completion for mthell: its long options, the fixed values of those that have them,
# file and directory arguments, and the host's audio devices after device:.

# Options that take no value, and options that take one.
_mthell_flags="--help --version --serve-keys --utc --list-rigs --list-devices --demo --grey"
_mthell_valued="--display --keys --clock --rx --rx-rate --tx --record --transcript --watch
--json --mqtt --mqtt-queue --spots --serve --speaker --card --start-time --ptt --rig --dial
--trace --png-dir --grab --export"

# The text with one level of shell quoting taken off: quotes and backslashes as typed.
_mthell_dequote() {
    local in=$1 out="" c q=""
    while [[ -n $in ]]; do
        c=${in:0:1}
        in=${in:1}
        if [[ -z $q && ( $c == "'" || $c == '"' ) ]]; then
            q=$c
        elif [[ -n $q && $c == "$q" ]]; then
            q=""
        elif [[ $c == '\' && $q != "'" && -n $in ]]; then
            out+=${in:0:1}
            in=${in:1}
        else
            out+=$c
        fi
    done
    printf '%s' "$out"
}

# The names of the host's capture (capture=1) or playback devices, one a line, as
# `mthell --list-devices` prints them. Without a sound server that answers within three
# seconds there are none: completion never waits longer.
_mthell_devices() {
    local program=$1 capture=$2 line section=""
    command -v timeout >/dev/null 2>&1 || return 0
    while IFS= read -r line; do
        case $line in
            "capture devices"*) section=1 ;;
            "playback devices"*) section=0 ;;
            "  default: "*) ;;
            "  "[0-9]*": "*)
                [[ $section == "$capture" ]] || continue
                line=${line#*: }
                line=${line%  (* Hz)}
                printf '%s\n' "$line"
                ;;
        esac
    done < <(timeout 3 "$program" --list-devices 2>/dev/null </dev/null)
}

_mthell() {
    local IFS=$' \t\n'
    local cword=$COMP_CWORD
    local cur=${COMP_WORDS[cword]}
    # bash breaks words at ':' and '=' (COMP_WORDBREAKS): join device:NAME, udp:PORT and
    # --option=VALUE back into the word the user typed.
    local j=$cword word=$cur
    while ((j > 1)) && [[ ${COMP_WORDS[j]} == : || ${COMP_WORDS[j - 1]} == : ]]; do
        word=${COMP_WORDS[j - 1]}$word
        ((j--))
    done
    # What bash replaces: the part of the word after its last break.
    local typed=${word%"$cur"}
    [[ $cur == [:=] ]] && typed=$word
    local option="" pre=""
    if [[ $word == --*=* ]]; then
        option=${word%%=*}
        pre=$option=
        word=${word#*=}
    elif ((j > 1)) && [[ ${COMP_WORDS[j]} == = && ${COMP_WORDS[j - 1]} == --* ]]; then
        option=${COMP_WORDS[j - 1]}
        word=""
    elif ((j > 2)) && [[ ${COMP_WORDS[j - 1]} == = && ${COMP_WORDS[j - 2]} == --* ]]; then
        option=${COMP_WORDS[j - 2]}
    elif ((j > 1)); then
        option=${COMP_WORDS[j - 1]}
        if [[ " $_mthell_valued " != *[[:space:]]"$option"[[:space:]]* ]]; then
            option=""
            # The pictures of --export come one after the other.
            local k
            for ((k = j - 1; k > 0; k--)); do
                if [[ ${COMP_WORDS[k]} == -* ]]; then
                    [[ ${COMP_WORDS[k]} == --export && $word != -* ]] && option=--export
                    break
                fi
            done
        fi
    fi

    COMPREPLY=()
    local value
    value=$(_mthell_dequote "$word")
    local values=() files=0 dirs=0 capture=""
    case $option in
        "")
            if [[ $word == -* || -z $word ]]; then
                COMPREPLY=($(compgen -W "$_mthell_flags $_mthell_valued" -- "$word"))
            fi
            return 0
            ;;
        --display) values=(sdl headless) ;;
        --clock) values=(real virtual) ;;
        --speaker) values=(none device device:) capture=0 ;;
        --tx) values=(none device device: -) files=1 capture=0 ;;
        --rx) values=(demo udp: device device: -) files=1 capture=1 ;;
        --ptt) values=(serial: rig) ;;
        --card) values=(none) ;;
        --rig) values=(rigctld rigctld:) ;;
        --keys) values=(-) files=1 ;;
        --transcript | --json) values=(-) files=1 ;;
        --record | --trace | --export) files=1 ;;
        --png-dir) dirs=1 ;;
        *) return 0 ;;
    esac

    local reply=() v
    if [[ -n $capture && $value == device:* ]]; then
        # device:NAME, quoted as the shell needs it (names hold blanks); within quotes the
        # user opened, readline closes them and the name goes as it is.
        local name quoted
        while IFS= read -r name; do
            [[ $name == "${value#device:}"* ]] || continue
            if [[ $word == *[\"\']* ]]; then
                quoted=$name
            else
                printf -v quoted '%q' "$name"
            fi
            reply+=("device:$quoted")
        done < <(_mthell_devices "$1" "$capture")
    elif [[ $option == --ptt && $value == serial:*:* ]]; then
        local port=${value#serial:}
        port=${port%:*}
        for v in rts dtr; do
            [[ serial:$port:$v == "$value"* ]] && reply+=("serial:$port:$v")
        done
    elif [[ $option == --ptt && $value == serial:* ]]; then
        while IFS= read -r v; do
            reply+=("serial:$v:")
        done < <(compgen -f -- "${value#serial:}")
    else
        for v in "${values[@]}"; do
            [[ $v == "$value"* ]] && reply+=("$v")
        done
        if ((files || dirs)); then
            local kind=-f
            ((dirs)) && kind=-d
            local found=0
            while IFS= read -r v; do
                reply+=("$v")
                found=1
            done < <(compgen "$kind" -- "$value")
            # bash quotes the names and marks the directories (only for names found: it
            # would quote the ':' of udp: too).
            ((found)) && compopt -o filenames 2>/dev/null
        fi
    fi
    # Each reply takes the place of the part after the word's last break.
    for v in "${reply[@]}"; do
        v=$pre$v
        if [[ -n $typed && $v == "$typed"* ]]; then
            COMPREPLY+=("${v#"$typed"}")
        elif [[ -z $typed ]]; then
            COMPREPLY+=("$v")
        fi
    done
    # A value that goes on (udp:, device:, serial:PORT:) takes no blank after it.
    for v in "${COMPREPLY[@]}"; do
        [[ $v == *: ]] && compopt -o nospace 2>/dev/null && break
    done
    return 0
}
complete -F _mthell mthell
