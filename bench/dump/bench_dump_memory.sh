#!/bin/sh
# botlink-dump's peak memory (maximum resident set, from /usr/bin/time -v) on
# a long recording: text, CSV and the report, and how many of the
# recording's requests and answers the report's page holds.
#   BOTLINK_DUMP=build/tools/botlink-dump LONG_RECORDING=build/bench/dump/long_recording \
#       bench/dump/bench_dump_memory.sh [CYCLES [REQUESTS]]
set -eu
cycles=${1:-1000000}
requests=${2:-300000}
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$LONG_RECORDING" "$folder/run.pcapng" "$cycles" "$requests"
echo "recording: $cycles cycles, $requests requests, $(du -m "$folder/run.pcapng" | cut -f1) MB"
peak() {  # the peak of a run of botlink-dump with these arguments, in MB
  /usr/bin/time -v "$BOTLINK_DUMP" "$@" 2>"$folder/time" >/dev/null || { cat "$folder/time" >&2; exit 1; }
  awk '/Maximum resident set size/ { printf "%.0f MB", $6 / 1024 }' "$folder/time"
}
echo "text:   $(peak "$folder/run.pcapng")"
echo "csv:    $(peak --csv "$folder/run.pcapng")"
echo "report: $(peak --report "$folder/run.html" "$folder/run.pcapng"), $(du -m "$folder/run.html" | cut -f1) MB"
python3 - "$folder/run.html" <<'PYTHON'
import json, re, sys
page = open(sys.argv[1], encoding="utf-8").read()
run = json.loads(re.search(r'<script type="application/json" id="run">(.*?)</script>', page, re.S)[1])
thinned = run.get("thinned", {})
print(f"page: {len(run['rows']['cycle'])} of {run['cycles']} cycles; {len(run['events'])} requests and answers"
      f"{'' if 'events' not in thinned else ' of ' + str(thinned['events']['of'])}")
PYTHON
