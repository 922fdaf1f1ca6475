# bash completion for the Zelvan programs (mkpatch, mirel, imagehost, tovik, Velmar, Mendor).
# Everything offered is read from the program's own --help, so it never falls behind the
# program: its subcommands, then the options of the program or of the subcommand given.

# The options a --help text names ("--out", "-Silent", "-logLevel=").
_zelvan_options() {
    grep -oE '(^|[][[:space:],|(])--?[A-Za-z][A-Za-z-]*=?' <<<"$1" | sed 's/^[][[:space:],|(]//' | sort -u
}

# The subcommands a --help text lists under "Subcommands:".
_zelvan_subcommands() {
    sed -n '/^Subcommands:/,$ s/^  \([a-z][a-z-]*\).*/\1/p' <<<"$1"
}

_zelvan_complete() {
    local cur=${COMP_WORDS[COMP_CWORD]} program=${COMP_WORDS[0]} help subcommands sub="" word
    help=$("$program" --help 2>/dev/null) || return 0
    subcommands=$(_zelvan_subcommands "$help")
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        if grep -qxF -- "$word" <<<"$subcommands"; then
            sub=$word
            help=$("$program" "$sub" --help 2>/dev/null)
            break
        fi
    done
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_zelvan_options "$help")" -- "$cur")
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    elif [[ -z $sub && -n $subcommands ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
    return 0
}

complete -o filenames -F _zelvan_complete mkpatch mirel imagehost tovik Velmar Mendor
