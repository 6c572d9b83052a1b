#!/usr/bin/env bash
# Checks that the native layers point down (the README's "Layout" names them): every quoted
# include of a C++ file under base/, classifier/, host/ and src/ must lie in a layer that the
# file's own layer may use. Prints each include that breaks the rule and exits 1; exits 0 when
# none does.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"

# The layer of a file or an include, by its path from the top of the tree; empty when the path is
# none of the native layers' (the standard library, generated files, tests, tools).
layer_of() {
  case $1 in
    base/*) echo base ;;
    classifier/* | brinewell/classifier* | classify/*.hpp | lib/*.hpp | taxdb/*.hpp) echo engine ;;
    host/core/* | host/app.hpp | host/result.hpp) echo host-core ;;
    host/*/*) echo "host-$(cut -d/ -f2 <<<"$1")" ;;
    src/lib/dispatch_command.* | src/lib/commands.cpp | src/lib/invoke_*) echo dispatcher ;;
    src/lib/startup.* | src/lib/main.cpp | src/lib/on_second_instance.* | src/lib/start_hooks.hpp | src/lib/shipped_hooks.cpp) echo startup ;;
    src/lib/*) echo shared ;;
    src/io/*) echo io ;;
    src/krakenuniq/* | src/handle_ctd_data/* | src/splashscreen/* | src/chat/*) echo "module:$(cut -d/ -f2 <<<"$1")" ;;
    config/*) echo config ;;
    *) echo "" ;;
  esac
}

# Whether a file of layer $1 may include a header of layer $2.
may_include() {
  local from=$1 to=$2
  [[ -z $to || $from == "$to" ]] && return 0
  case $from in
    base) return 1 ;;
    engine) [[ $to == base ]] ;;
    host-core) [[ $to == base ]] ;;
    host-net | host-glib | host-headless) [[ $to == base || $to == host-core ]] ;;
    host-plugins) may_include host-net "$to" || [[ $to == host-net ]] ;;
    host-gtk) may_include host-plugins "$to" || [[ $to == host-plugins || $to == host-glib ]] ;;
    host-loopback) may_include host-glib "$to" || [[ $to == host-glib ]] ;;
    host-testing) may_include host-plugins "$to" || [[ $to == host-plugins ]] ;;
    shared) [[ $to == base || $to == host-core ]] ;;
    io) [[ $to == base || $to == host-core ]] ;;
    module:krakenuniq) [[ $to == base || $to == host-core || $to == shared || $to == io || $to == engine ]] ;;
    module:*) [[ $to == base || $to == shared || ($to == host-* && $to != host-testing) ]] ;;
    dispatcher) [[ $to != startup && $to != host-testing && $to != config ]] ;;
    startup) [[ $to != host-testing ]] ;;
    *) return 0 ;;
  esac
}

broken=0
while IFS= read -r file; do
  from=$(layer_of "$file")
  [[ -z $from ]] && continue
  while IFS= read -r line; do
    number=${line%%:*}
    included=$(sed -E 's/^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$line")
    to=$(layer_of "$included")
    if ! may_include "$from" "$to"; then
      echo "includes.sh: $file:$number: the $from layer includes $included of the $to layer, which it may not use (see the README's Layout)" >&2
      broken=1
    fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(git ls-files -- 'base/*' 'classifier/*' 'host/*' 'src/*' | grep -E '\.(cpp|hpp|h|hpp\.in)$')

if ((broken)); then
  echo "includes.sh: a lower layer includes a higher one; move the code down or the include up" >&2
  exit 1
fi
echo "includes.sh: every native include points down"
