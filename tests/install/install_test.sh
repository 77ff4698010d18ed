#!/usr/bin/env bash
# Installs the build into a DESTDIR under the /usr prefix and checks the installed tree: the
# programs run from there (trovel --version and --help, the emulator up to "ready" and down on
# SIGTERM, reading the installed logging configuration), the man pages and completions are
# where the freedesktop and Debian layouts expect them, the German catalogue is used under
# LANGUAGE=de, the man pages render without warnings, and the bash completion offers "upload"
# for "trovel up".
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
dest=$(mktemp -d "${TMPDIR:-/tmp}/trovel-install.XXXXXX")
emu=
trap '[[ -n $emu ]] && kill "$emu" 2>/dev/null; rm -rf "$dest"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null
root=$dest/usr

# The package's version is the project's (cpack takes it from there).
project=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
version=$("$root/bin/trovel" --version) || fail "trovel --version exited $?"
[[ $version == "trovel $project" ]] || fail "trovel --version printed '$version', not 'trovel $project'"
# Each file is installed by one rule: one given twice installs (and packs) its file twice.
twice=$(sort "$build/install_manifest.txt" | uniq -d)
[[ -z $twice ]] || fail "installed more than once: $twice"
[[ -f $root/share/doc/trovel/copyright ]] || fail "no copyright file in share/doc/trovel"
help=$("$root/bin/trovel" --help) || fail "trovel --help exited $?"
for cmd in login upload galleries create-gallery prefs emulator demo; do
    grep -q "^  $cmd " <<<"$help" || fail "trovel --help does not list $cmd"
done
# The German catalogue, found from the prefix (share/locale), not from the build tree.
[[ -f $root/share/locale/de/LC_MESSAGES/trovel.mo ]] || fail "no share/locale/de/LC_MESSAGES/trovel.mo"
german=$(LC_ALL= LC_MESSAGES= LANG=C.UTF-8 LANGUAGE=de "$root/bin/trovel" --help) ||
    fail "LANGUAGE=de trovel --help exited $?"
grep -q "Fotos und Filme in eine Galerie hochladen" <<<"$german" ||
    fail "the installed trovel does not speak German under LANGUAGE=de: $(head -n 1 <<<"$german")"

# The emulator prints its two addresses and "ready", and stops cleanly on SIGTERM.
"$root/bin/trovel-emulator" >"$dest/emulator.out" 2>"$dest/emulator.err" &
emu=$!
for _ in $(seq 200); do
    grep -qx ready "$dest/emulator.out" 2>/dev/null && break
    kill -0 "$emu" 2>/dev/null || break
    sleep 0.05
done
if grep -qx ready "$dest/emulator.out"; then
    grep -q '^http://127\.0\.0\.1:[0-9]*$' "$dest/emulator.out" || fail "no plain address printed"
    grep -q '^https://127\.0\.0\.1:[0-9]*$' "$dest/emulator.out" || fail "no secure address printed"
    plain=$(grep -m1 '^http://' "$dest/emulator.out")
    curl -sf "$plain/_emulator/info" | grep -q '"stat":"ok"' || fail "the emulator does not answer at $plain"
    kill -TERM "$emu"
    status=0
    wait "$emu" || status=$?
    [[ $status -eq 0 ]] || fail "trovel-emulator exited $status on SIGTERM: $(cat "$dest/emulator.err")"
    # The installed logging configuration (warnings only) is the one read, found from the
    # program's own place: without it the fallback would log the start at info on stderr.
    if grep -q ' INFO ' "$dest/emulator.err"; then
        fail "the installed emulator did not read share/trovel/log4cplus.properties: $(head -n 2 "$dest/emulator.err")"
    fi
else
    fail "trovel-emulator never printed ready: $(cat "$dest/emulator.err")"
fi
emu=

[[ -f $root/share/trovel/log4cplus.properties ]] || fail "no share/trovel/log4cplus.properties"

pages=(trovel trovel-emulator)
[[ -x $root/bin/trovel-gui ]] && pages+=(trovel-gui)
for page in "${pages[@]}"; do
    file=$root/share/man/man1/$page.1.gz
    if [[ ! -f $file ]]; then
        fail "no man page $page(1)"
        continue
    fi
    warnings=$(zcat "$file" | groff -man -Tutf8 -ww -z 2>&1)
    [[ -z $warnings ]] || fail "$page.1: $warnings"
    MANWIDTH=80 man -l "$file" 2>/dev/null | grep -q "^NAME" || fail "man -l $page.1 shows no NAME"
done

bashcomp=$root/share/bash-completion/completions/trovel
zshcomp=$root/share/zsh/vendor-completions/_trovel
[[ -f $bashcomp ]] || fail "no bash completion"
[[ -f $root/share/bash-completion/completions/trovel-emulator ]] ||
    fail "no bash completion for trovel-emulator"
[[ -f $zshcomp ]] || fail "no zsh completion"

# What bash offers at "trovel up<TAB>", "trovel upload --re<TAB>" and
# "trovel-emulator --fa<TAB>", from the installed file.
complete_words() {
    bash --norc --noprofile -c '
        source "$1"; shift
        fn=$1; shift
        COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 ))
        COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        "$fn"
        printf "%s\n" "${COMPREPLY[@]}"' complete "$bashcomp" "$@"
}
[[ $(complete_words _trovel trovel up) == upload ]] ||
    fail "bash completion of 'trovel up' offers: $(complete_words _trovel trovel up | tr '\n' ' ')"
offered=$(complete_words _trovel trovel upload --re | sort | tr '\n' ' ')
[[ $offered == "--recursive --replace --resume " ]] ||
    fail "bash completion of 'trovel upload --re' offers: $offered"
[[ $(complete_words _trovel_emulator trovel-emulator --fa) == --fault ]] ||
    fail "bash completion of 'trovel-emulator --fa' offers something else"
if command -v zsh >/dev/null; then
    zsh -n "$zshcomp" || fail "the zsh completion does not parse"
fi

if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "installed tree under $dest/usr: all checks passed"
