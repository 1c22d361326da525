#!/usr/bin/env bash
# The installed completions: bash completes verbs, options and archives in a
# shell of its own; zsh and fish read their files without a syntax error.
# usage: completion_test.sh BUILD_DIR TOLVAN
set -euo pipefail
build=$1
tool=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/prefix" --component completion >/dev/null
bash_file=$scratch/prefix/share/bash-completion/completions/tolvan
zsh_file=$scratch/prefix/share/zsh/site-functions/_tolvan
fish_file=$scratch/prefix/share/fish/vendor_completions.d/tolvan.fish
for f in "$bash_file" "$zsh_file" "$fish_file"; do [ -s "$f" ] || fail "not installed: $f"; done

mkdir -p "$scratch/work/sub"
touch "$scratch/work/codeplug.tvn" "$scratch/work/notes.txt"
mkdir -p "$(dirname "$scratch/bin/tolvan")"
ln -s "$tool" "$scratch/bin/tolvan"

# COMP_WORDS as bash would split the line; prints what the completion offers.
complete_line() {
  (cd "$scratch/work" && PATH="$scratch/bin:$PATH" XDG_CONFIG_HOME="$scratch/config" \
    bash --norc --noprofile -c '
      source "$1"; shift
      COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 )); COMPREPLY=()
      _tolvan
      printf "%s\n" "${COMPREPLY[@]}"' _ "$bash_file" "$@")
}
expect() { # expect WORD WORDS...: the completion of WORDS offers WORD
  local want=$1; shift
  complete_line "$@" | grep -x -- "$want" >/dev/null || fail "'$*' does not offer $want: $(complete_line "$@" | tr '\n' ' ')"
}
refuse() {
  local unwanted=$1; shift
  ! complete_line "$@" | grep -x -- "$unwanted" >/dev/null || fail "'$*' offers $unwanted"
}

[ "$(complete_line tolvan pro)" = program ] || fail "tolvan pro: $(complete_line tolvan pro)"
expect --device tolvan --dev
expect --devices tolvan --dev
expect --no-backup tolvan program codeplug.tvn --no-
refuse --no-backup tolvan verify --no-
expect codeplug.tvn tolvan program ""
refuse notes.txt tolvan program ""
expect sub tolvan check ""
expect read tolvan serial ""
expect list tolvan port ""
expect json tolvan port list --format ""
expect csv tolvan history --format ""
expect zsh tolvan completion ""
expect codeplug.tvn tolvan -d /dev/null verify ""
echo "bash: ok"

if command -v zsh >/dev/null; then zsh -n "$zsh_file" || fail "zsh -n"; echo "zsh: ok"; else fail "zsh is not installed (scripts/setup installs it)"; fi
if command -v fish >/dev/null; then fish -n "$fish_file" || fail "fish -n"; echo "fish: ok"; else fail "fish is not installed (scripts/setup installs it)"; fi
