#!/usr/bin/env bash
# Runs lumora-service in the foreground on this machine, with a private certificate made by
# scripts/service-certs.sh. Builds it first when needed. Extra arguments go to lumora-service
# (see `lumora-service --help`). Stop it with Ctrl-C or SIGTERM: it finishes what is running.
#   bash scripts/service.sh                      # 127.0.0.1, ports 5015 and 5001, status on 5443
#   bash scripts/service.sh --workers 2 --queue 8
# Point Lumora at it:
#   export LUMORA_PRIMARY_HOST=127.0.0.1 LUMORA_COLORIZE_BACKUP_HOST=127.0.0.1 \
#          LUMORA_BACKUP_HOST=127.0.0.1 LUMORA_WEBSITE_HOST=127.0.0.1:5443 \
#          LUMORA_CA_FILE="$PWD/build/service/ca.pem"
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin="$root/build/default/service/lumora-service"
if [ ! -x "$bin" ]; then
    bash "$root/scripts/setup.sh"
    bash "$root/scripts/build.sh" default
fi
bash "$root/scripts/service-certs.sh"
exec "$bin" --cert "$root/build/service/server.pem" --key "$root/build/service/server.key" \
    --status-port 5443 --status "0,0" "$@"
