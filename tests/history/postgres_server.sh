#!/usr/bin/env bash
# A throw-away PostgreSQL server for the history tests, on a Unix socket in
# its own temporary folder (no TCP port to collide with).
#   postgres_server.sh start STATE   initdb and start; STATE/url names the server
#   postgres_server.sh halt STATE    stop it, keep its data (a server gone mid-run)
#   postgres_server.sh resume STATE  start it again
#   postgres_server.sh stop STATE    stop it and remove everything
# Run as root, initdb and postgres run as the unprivileged user nobody.
set -euo pipefail

action=${1:?action}
state=${2:?state folder}

bindir=
for d in /usr/lib/postgresql/*/bin; do
  [ -x "$d/pg_ctl" ] && bindir=$d
done
if [ -z "$bindir" ]; then
  echo "postgres_server: no PostgreSQL server installed (run scripts/setup)" >&2
  exit 1
fi

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u nobody -- "$@"
  else
    "$@"
  fi
}

ctl() {
  local data
  data=$(cat "$state/data")
  as_owner "$bindir/pg_ctl" -D "$data" -l "$data/../server.log" -w -t 60 "$@"
}

case "$action" in
start)
  "$0" stop "$state" 2>/dev/null || true
  mkdir -p "$state"
  root=$(mktemp -d /tmp/tolvan-pg-XXXXXX)
  chmod 0755 "$root"
  mkdir "$root/data" "$root/socket"
  if [ "$(id -u)" -eq 0 ]; then
    chown nobody:nogroup "$root" "$root/data" "$root/socket"
  fi
  echo "$root" >"$state/root"
  echo "$root/data" >"$state/data"
  if ! as_owner "$bindir/initdb" -D "$root/data" -U tolvan --auth=trust -E UTF8 --locale=C.UTF-8 >"$root/initdb.log" 2>&1; then
    echo "postgres_server: initdb failed:" >&2
    cat "$root/initdb.log" >&2
    exit 1
  fi
  cat >>"$root/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$root/socket'
port = 5432
max_connections = 60
fsync = off
CONF
  if ! ctl start >/dev/null; then
    echo "postgres_server: the server did not start:" >&2
    cat "$root/server.log" >&2 || true
    exit 1
  fi
  echo "postgresql:///postgres?host=$root/socket&port=5432&user=tolvan" >"$state/url"
  echo "postgres_server: running, $(cat "$state/url")"
  ;;
halt)
  ctl stop -m fast >/dev/null
  ;;
resume)
  ctl start >/dev/null
  ;;
stop)
  [ -f "$state/root" ] || exit 0
  root=$(cat "$state/root")
  ctl stop -m immediate >/dev/null 2>&1 || true
  rm -rf "$root" "$state"
  ;;
*)
  echo "postgres_server: unknown action $action" >&2
  exit 2
  ;;
esac
