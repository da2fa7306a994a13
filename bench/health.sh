#!/usr/bin/env bash
# GET /health under wrk, against the bare Node.js server of bare_server.js in the same run: rounds that take turns,
# and the median rate of each.
#
#   bench/health.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?the build folder}
ROUNDS=5
WRK=(wrk --threads 2 --connections 64 --duration 4s)

work=$(mktemp -d)
pids=()
finish() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT

# The line that a program prints, once it has.
await_line() {
  local file=$1 pattern=$2 line
  for _ in $(seq 600); do
    line=$(grep -m1 -E "$pattern" "$file" || true)
    [ -z "$line" ] || { echo "$line"; return; }
    sleep 0.05
  done
  echo "no '$pattern' in $file" >&2
  exit 1
}

node bench/bare_server.js >"$work/node.out" &
pids+=($!)
node_url=http://127.0.0.1:$(await_line "$work/node.out" '^[0-9]+$')

# The server runs only in the tests' sandbox, as tools/sandbox starts it.
"$build/tests/sandboxed_server" >"$work/server.out" &
pids+=($!)
server_url=$(await_line "$work/server.out" '^url ' | awk '{print $2}')

rate() {
  "${WRK[@]}" "$1/health" | awk '/^Requests\/sec:/ {print $2}'
}

median() {
  sort -g | awk '{ values[NR] = $1 } END { print values[int((NR + 1) / 2)] }'
}

for _ in $(seq $ROUNDS); do
  rate "$node_url" >>"$work/node.rates"
  rate "$server_url" >>"$work/server.rates"
done
node_rate=$(median <"$work/node.rates")
server_rate=$(median <"$work/server.rates")
ratio=$(awk -v a="$server_rate" -v b="$node_rate" 'BEGIN { printf "%.2f", a / b }')
verdict=$(awk -v r="$ratio" 'BEGIN { print (r >= 1.0 ? "pass" : "MISS") }')
printf 'result\tGET /health under wrk, against bare Node.js\t%.0f/s against %.0f/s: %s times (median of %d)\t1.0 times\t%s\n' \
  "$server_rate" "$node_rate" "$ratio" $ROUNDS "$verdict"
