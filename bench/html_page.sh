#!/usr/bin/env bash
# The page of a 10,000-target run: the fleet bench's 10,000-target dry run of the Node (parallel
# 1000, a session shell each through the stand-in ssh client, here without the delay) with -events,
# then the page rendered from its events with -html -from-events, and loaded by headless Chromium.
# Gives the page's size, the time and peak memory of rendering it, and the time Chromium takes to
# load it and run its script (--dump-dom), beside its time for an empty page, into
# bench/results/html-page-10000.md. Figures, not targets: the page has to stay usable, which a
# person judges by opening it.
#
#   bench/html_page.sh            # TARGETS=10000 PARALLEL=1000
set -euo pipefail
source "$(dirname "$0")/lib.sh"
need /usr/bin/time chromium c++
count=${TARGETS:-10000}
parallel=${PARALLEL:-1000}

program=$(build_program)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
c++ -O2 -o "$work/ssh" "$root/tests/tools/stand_in_ssh.cpp"
write_fleet_deployment "$work/ssh" "$parallel" "$work/fleet.yml" "$count" true
note=$(machine_note)
(
  ulimit -Sn 1024
  STAND_IN_DELAY_MS=0 "$program" -dry-run -deployment "$work/fleet.yml" \
    -events "$work/events.jsonl" >"$work/out.txt"
)
/usr/bin/time -f '%e %M' -o "$work/render.txt" \
  "$program" -html "$work/page.html" -from-events "$work/events.jsonl"
echo '<!DOCTYPE html><title>empty</title>' >"$work/empty.html"
load() {
  local start end
  start=$(date +%s.%N)
  chromium --headless --no-sandbox --disable-gpu --no-first-run \
    --user-data-dir="$work/profile" --dump-dom "file://$1" >"$work/dom.html" 2>/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
empty_load=$(load "$work/empty.html")
page_load=$(load "$work/page.html")
rows=$(grep -o '<g class="row"' "$work/dom.html" | wc -l)
read -r render_s render_kb <"$work/render.txt"

mkdir -p "$results"
{
  echo "# The page of a Node dry run on $count targets"
  echo
  echo "$note"
  echo
  echo "| targets | events file (MB) | page (MB) | render from events (s) | render peak memory (MB) |" \
    "Chromium load, page (s) | Chromium load, empty page (s) | timeline rows in the DOM |"
  echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
  printf '| %s | %.1f | %.1f | %.2f | %.1f | %.2f | %.2f | %s |\n' "$count" \
    "$(echo "$(stat -c %s "$work/events.jsonl") / 1048576" | bc -l)" \
    "$(echo "$(stat -c %s "$work/page.html") / 1048576" | bc -l)" \
    "$render_s" "$(echo "$render_kb / 1024" | bc -l)" "$page_load" "$empty_load" "$rows"
} >"$results/html-page-10000.md"
cat "$results/html-page-10000.md"
