# Bash completion for trovel: the subcommands, their flags, files for upload, and gallery
# names of the current account after --gallery (asked of `trovel galleries --list`, briefly).

_trovel_galleries() {
    # One line a gallery, "  Title  [id]" or "Category > Title  [id]": offer the ids and the
    # full titles. A slow or failing service offers nothing rather than making the shell wait.
    local listing
    listing=$(timeout 3 trovel galleries --list 2>/dev/null) || return 0
    printf '%s\n' "$listing" | sed -n 's/^ *\(.*[^ ]\)  *\[\([0-9][0-9]*\)\]$/\2\n\1/p'
}

_trovel() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null 2>&1; then
        _init_completion -n '>' || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local commands="login accounts galleries create-gallery create-category create-subcategory
        create-sharegroup upload prefs check-update emulator demo integrate"
    local cmd="" sub="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -*) ;;
            *)
                if [[ -z $cmd ]]; then
                    cmd=${words[i]}
                elif [[ -z $sub ]]; then
                    sub=${words[i]}
                fi
                ;;
        esac
    done

    if [[ -z $cmd ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    local flags=""
    case $cmd in
        login) flags="--no-browser" ;;
        integrate)
            [[ -z $sub ]] && COMPREPLY=($(compgen -W "nautilus nemo thunar" -- "$cur"))
            return
            ;;
        accounts)
            if [[ -z $sub ]]; then
                COMPREPLY=($(compgen -W "use remove --help" -- "$cur"))
                return
            fi
            ;;
        galleries) flags="--list" ;;
        create-gallery)
            flags="--category --subcategory --theme --template --sharegroup --public --private
                --square-thumbs --password"
            ;;
        create-subcategory) flags="--category" ;;
        create-sharegroup) flags="--description" ;;
        upload)
            case $prev in
                -g | --gallery)
                    local IFS=$'\n'
                    COMPREPLY=($(compgen -W "$(_trovel_galleries)" -- "$cur"))
                    # A title with spaces completes as one word.
                    local j
                    for j in "${!COMPREPLY[@]}"; do
                        COMPREPLY[j]=$(printf '%q' "${COMPREPLY[j]}")
                    done
                    return
                    ;;
                --update-method)
                    COMPREPLY=($(compgen -W "0 1 2" -- "$cur"))
                    return
                    ;;
            esac
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--gallery -g --replace --no-replace --update-method
                    --dry-run --no-verify --resume --recursive --help" -- "$cur"))
            else
                local IFS=$'\n'
                COMPREPLY=($(compgen -f -- "$cur"))
                compopt -o filenames 2>/dev/null
            fi
            return
            ;;
        prefs)
            if [[ -z $sub ]]; then
                COMPREPLY=($(compgen -W "list get set reset --help" -- "$cur"))
                return
            fi
            if [[ ($sub == get || $sub == set) && $prev == "$sub" ]]; then
                local keys
                keys=$(timeout 3 trovel prefs list 2>/dev/null | sed -n 's/^\(Trovel[A-Za-z]*\) = .*/\1/p')
                COMPREPLY=($(compgen -W "$keys" -- "$cur"))
            fi
            return
            ;;
        emulator)
            flags="--host --port --secure-port --consumer-key --consumer-secret --fixture
                --data-dir --save-state --cert --key --write-cert --feed --fault --threads
                --read-timeout --keep-alive --timestamp-window --request-token-lifetime
                --discard-uploads"
            case $prev in
                --fixture | --cert | --key | --write-cert | --feed)
                    COMPREPLY=($(compgen -f -- "$cur"))
                    compopt -o filenames 2>/dev/null
                    return
                    ;;
                --data-dir)
                    COMPREPLY=($(compgen -d -- "$cur"))
                    compopt -o filenames 2>/dev/null
                    return
                    ;;
            esac
            ;;
        demo)
            flags="--folder --keep"
            if [[ $prev == --folder ]]; then
                COMPREPLY=($(compgen -d -- "$cur"))
                compopt -o filenames 2>/dev/null
                return
            fi
            ;;
    esac
    if [[ $cur == -* || -n $flags && -z $cur ]]; then
        COMPREPLY=($(compgen -W "$flags --help" -- "$cur"))
    fi
}

complete -F _trovel trovel

# trovel-emulator takes the flags of `trovel emulator`.
_trovel_emulator() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --fixture | --cert | --key | --write-cert | --feed)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --data-dir)
            COMPREPLY=($(compgen -d -- "$cur"))
            return
            ;;
    esac
    COMPREPLY=($(compgen -W "--host --port --secure-port --consumer-key --consumer-secret
        --fixture --data-dir --save-state --cert --key --write-cert --feed --fault --threads
        --read-timeout --keep-alive --timestamp-window --request-token-lifetime
        --discard-uploads --help" -- "$cur"))
}
complete -F _trovel_emulator trovel-emulator
