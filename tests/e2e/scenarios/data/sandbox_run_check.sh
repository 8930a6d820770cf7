# Runs inside sandbox-run: the server script's route answers, the private directories exist.
set -eu
got=$(curl -sS --max-time 20 "https://$VOREL_E2E_PANEL_HOST/hello")
[ "$got" = "hello from $VOREL_E2E_PANEL_HOST" ] || { echo "got: $got" >&2; exit 1; }
log=$(curl -sS --max-time 20 "$VOREL_E2E_CONTROL/requests?path=/hello")
case $log in *'"path":"/hello"'*) ;; *) echo "log: $log" >&2; exit 1 ;; esac
[ "$(stat -c %a "$XDG_RUNTIME_DIR")" = 700 ] || exit 1
case $HOME in "$VOREL_E2E_ROOT"/*) ;; *) exit 1 ;; esac
