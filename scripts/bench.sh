#!/usr/bin/env bash
# Times the program side by side with what an operator would use instead, on
# loopback: imports go to a sink that drops what it receives, exports come
# from a file server, both tests/bench/bench_sink.cpp. Prints one table row
# per work with the median wall time of the runs, the ratio to the peer, the
# peak memory of both sides and whether the row's bound is met. Timings are no
# tests: this is not part of CI.
#
#   scripts/bench.sh [--quick]
#
# Settings (environment):
#   QDM_BENCH_SCALE   factor on every data size (default 1; --quick sets 0.1)
#   QDM_BENCH_MAX_MB  skip the rows whose data is larger than this many MB
#   QDM_BENCH_RUNS    runs per side (default 3; the median counts)
#   QDM_BENCH_ONLY    comma-separated rows to run: xml,csv,csvrate,export,charset,xslt,dump,big,scale
#   QDM_BENCH_BUILD   build directory (default build)
#   QDM_BENCH_DATA    where the generated data is kept between runs (default BUILD/bench-data)
#   QDM_JOBS          parallel jobs of the build (default: one per processor)
#   QDM_BENCH_BEFORE  an earlier build of the program: the CSV rows then also
#                     time it on the same files (all cores), up to 300 MB
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/lib/jobs.sh

scale=${QDM_BENCH_SCALE:-1}
[ "${1:-}" = "--quick" ] && scale=0.1
runs=${QDM_BENCH_RUNS:-3}
max_mb=${QDM_BENCH_MAX_MB:-}
only=${QDM_BENCH_ONLY:-xml,csv,csvrate,export,charset,xslt,dump,big,scale}
before=${QDM_BENCH_BEFORE:-}
build=${QDM_BENCH_BUILD:-build}
data=${QDM_BENCH_DATA:-$build/bench-data}
python=/usr/bin/python3
# Data size in MB of each row at scale 1, as the targets name them.
declare -A row_mb=([xml]=300 [csv]=30 [csvrate]=300 [export]=300 [charset]=100 [xslt]=13 [dump]=2
  [big]=3000)
scale_mbs=(10 100 1000)
# The CSV rows' sizes at scale 1: each size is a row of its own.
csv_mbs=(30 300 1000)
# Prefixed to the runs of rows that take two cores only.
pin=""

install_peers() {
  local -A package_of=([/usr/bin/python3]=python3 [base64]=coreutils [curl]=curl
    [iconv]=libc-bin [xsltproc]=xsltproc [/usr/bin/time]=time)
  local missing=() tool
  for tool in "${!package_of[@]}"; do
    command -v "$tool" >/dev/null || missing+=("${package_of[$tool]}")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build_programs() {
  if [ ! -f "$build/CMakeCache.txt" ]; then
    ./scripts/install-deps.sh
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$build" -j"${jobs}" \
    --target quorvia-data-manager quorvia-bench-sink quorvia-csv-throughput >/dev/null
}

rows_met=0
rows_total=0
count_row() {
  rows_total=$((rows_total + 1))
  if [ "$1" = yes ]; then rows_met=$((rows_met + 1)); fi
}

wanted() { [[ ",$only," == *",$1,"* ]]; }

# Bytes of a size given in MB (10^6 bytes) at the chosen scale.
scaled_bytes() { awk -v mb="$1" -v s="$scale" 'BEGIN { printf "%.0f", mb * 1000000 * s }'; }

fits() { [ -z "$max_mb" ] || awk -v b="$1" -v m="$max_mb" 'BEGIN { exit !(b <= m * 1000000) }'; }

human_size() {
  awk -v b="$1" 'BEGIN { if (b >= 1e9) printf "%.3g GB", b / 1e9;
                         else if (b >= 1e6) printf "%.3g MB", b / 1e6; else printf "%.3g kB", b / 1e3 }'
}

# The data file of a kind (csv or xml) and size, made once and kept.
data_file() {
  local kind=$1 bytes=$2 file="$data/staffing-$2.$1"
  if [ ! -f "$file" ]; then
    echo "Generating $(human_size "$bytes") of $kind..." >&2
    "$python" scripts/bench_data.py "$kind" "$bytes" "$file.part"
    mv "$file.part" "$file"
  fi
  echo "$file"
}

# The XML that the Python pipeline makes of a CSV data file: the same bytes
# as the program's conversion, for the XML import of the same rows.
converted_file() {
  local csv=$1 file="${1%.csv}.converted.xml"
  if [ ! -f "$file" ]; then
    echo "Converting $(basename "$csv") to XML..." >&2
    "$python" scripts/bench_data.py csv2xml "$csv" >"$file.part"
    mv "$file.part" "$file"
  fi
  echo "$file"
}

# Made before the table, so that its rows come out together.
prepare_data() {
  local row mb
  for row in "${!row_mb[@]}"; do
    wanted "$row" || continue
    [ "$row" = csv ] && continue
    mb=$(scaled_bytes "${row_mb[$row]}")
    if fits "$mb"; then data_file "$([ "$row" = csvrate ] && echo csv || echo xml)" "$mb" >/dev/null; fi
  done
  if wanted csv; then
    for mb in "${csv_mbs[@]}"; do
      mb=$(scaled_bytes "$mb")
      if fits "$mb"; then converted_file "$(data_file csv "$mb")" >/dev/null; fi
    done
  fi
  if wanted scale; then
    for mb in "${scale_mbs[@]}"; do
      awk -v mb="$mb" -v s="$scale" 'BEGIN { exit !(mb <= 1000 * s) }' || continue
      if fits $((mb * 1000000)); then data_file xml $((mb * 1000000)) >/dev/null; fi
    done
  fi
}

start_sink() {
  "$build/quorvia-bench-sink" --files "$data" >"$work/sink.out" 2>"$work/sink.log" &
  sink_pid=$!
  for _ in $(seq 1 100); do
    grep -q "listening on" "$work/sink.out" 2>/dev/null && break
    sleep 0.1
  done
  base_url=$(sed -n 's/.*listening on \(.*\)$/\1/p' "$work/sink.out")
  [ -n "$base_url" ] || { echo "the sink did not start" >&2; cat "$work/sink.log" >&2; exit 1; }
  import_url="$base_url/quorvia.WebImport.Stable/HttpImport.asmx"
}

# Runs a command line once; appends "milliseconds peak-kB status" to the
# record (ours.rec or peer.rec) after removing that side's output (out.ours or out.peer).
run_once() {
  local record=$1 command=$2 start end status=0
  rm -f "$work/out.$(basename "$record" .rec)"
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/mem" $pin bash -o pipefail -c "$command" >/dev/null 2>"$work/err" ||
    status=$?
  end=$(date +%s%N)
  echo "$(((end - start) / 1000000)) $(tail -n 1 "$work/mem") $status" >>"$record"
  if [ "$status" -ne 0 ] && [ ! -s "$work/first-error" ]; then
    grep -m 1 -v '^Command exited' "$work/err" >"$work/first-error" || true
  fi
}

# Median of a column (1 milliseconds, 2 peak kB) of a record; "fail" when a run failed.
median() {
  local record=$1 column=$2
  if awk '$3 != 0 { bad = 1 } END { exit !bad }' "$record"; then
    echo fail
    return
  fi
  awk -v c="$column" '{ print $c }' "$record" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

seconds() { [ "$1" = fail ] && echo "fails" || awk -v ms="$1" 'BEGIN { printf "%.2f s", ms / 1000 }'; }
megabytes() { [ "$1" = fail ] && echo "—" || awk -v kb="$1" 'BEGIN { printf "%d MB", (kb + 512) / 1024 }'; }

# Both sides in turn, runs times; leaves ours.rec and peer.rec in $work.
side_by_side() {
  local ours=$1 peer=$2
  rm -f "$work/ours.rec" "$work/peer.rec" "$work/first-error"
  for _ in $(seq 1 "$runs"); do
    run_once "$work/ours.rec" "$ours"
    if [ -n "$peer" ]; then run_once "$work/peer.rec" "$peer"; fi
  done
}

# One table row: work, size, peer text, ratio bound, our memory bound (MB, or -).
print_row() {
  local work_text=$1 size=$2 peer_text=$3 bound=$4 memory_bound=$5
  local ours_ms ours_kb peer_ms peer_kb ratio met=yes
  ours_ms=$(median "$work/ours.rec" 1)
  ours_kb=$(median "$work/ours.rec" 2)
  peer_ms=$(median "$work/peer.rec" 1)
  peer_kb=$(median "$work/peer.rec" 2)
  if [ "$ours_ms" = fail ] || [ "$peer_ms" = fail ]; then
    ratio="—"
    met=no
  else
    ratio=$(awk -v a="$ours_ms" -v b="$peer_ms" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 1) }')
    [ "$bound" = - ] || awk -v r="$ratio" -v b="$bound" 'BEGIN { exit !(r <= b) }' || met=no
  fi
  if [ "$memory_bound" != - ] && [ "$ours_kb" != fail ]; then
    awk -v kb="$ours_kb" -v m="$memory_bound" 'BEGIN { exit !(kb <= m * 1024) }' || met=no
  fi
  count_row "$met"
  local bound_text="≤ $bound ×"
  [ "$bound" = - ] && bound_text="—"
  [ "$memory_bound" != - ] && bound_text+=", ≤ $memory_bound MB"
  bound_text=${bound_text#—, }
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$work_text" "$(human_size "$size")" \
    "$(seconds "$ours_ms")" "$peer_text $(seconds "$peer_ms")" "$ratio" "$bound_text" \
    "$(megabytes "$ours_kb")" "$(megabytes "$peer_kb")" "$met" "$(first_error)"
}

first_error() { [ -s "$work/first-error" ] && head -c 120 "$work/first-error" | tr '|\n' '/ ' || true; }

# Lines after the table: an output that differs from the peer's.
compare_outputs() {
  local label=$1
  cmp -s "$work/kept.ours" "$work/kept.peer" ||
    notes+=("$label: the program's output differs from the peer's")
}

# The last run's outputs are kept for compare_outputs.
keep_outputs() {
  mv "$work/out.ours" "$work/kept.ours" 2>/dev/null || :
  mv "$work/out.peer" "$work/kept.peer" 2>/dev/null || :
}

import_command() { # extra global options, type, file
  echo "'$prog' $1 --svc-url '$base_url' import:employee -u bench -p bench $2 '$3'"
}

upload_to_sink() { echo "curl -s -o /dev/null -H Expect: -T - '$import_url'"; }

row_xml_import() {
  local bytes file
  bytes=$(scaled_bytes "${row_mb[xml]}")
  fits "$bytes" || return 0
  file=$(data_file xml "$bytes")
  side_by_side "$(import_command "" staffing-xml "$file")" \
    "base64 '$file' | $(upload_to_sink)"
  print_row "XML import without conversion" "$bytes" '`base64 FILE \| curl -T -`' 1.3 64
}

# Per CSV size: the import on two cores beside the scripted pipeline on the
# same two, the import beside the XML import of the same rows (all cores), and
# with QDM_BENCH_BEFORE the earlier build on the same file.
row_csv_imports() {
  local mb bytes file xml
  for mb in "${csv_mbs[@]}"; do
    bytes=$(scaled_bytes "$mb")
    fits "$bytes" || continue
    file=$(data_file csv "$bytes")
    xml=$(converted_file "$file")
    pin="taskset -c 0,1"
    side_by_side "$(import_command "" staffing-csv "$file")" \
      "'$python' scripts/bench_data.py csv2xml '$file' | base64 | $(upload_to_sink)"
    pin=""
    print_row "CSV import, 2 cores (\`taskset -c 0,1\`, both sides)" "$bytes" \
      '`python3 csv→xml \| base64 \| curl -T -`' 0.2 64
    side_by_side "$(import_command "" staffing-csv "$file")" \
      "$(import_command "" staffing-xml "$xml")"
    print_row "CSV import beside the XML import of its XML ($(human_size "$(stat -c %s "$xml")"))" \
      "$bytes" "the XML import" - 64
    if [ -n "$before" ] && [ "$bytes" -le 300000000 ]; then
      side_by_side "$(import_command "" staffing-csv "$file")" \
        "$(import_command "" staffing-csv "$file" | sed "s|^'$prog'|'$before'|")"
      print_row "CSV import beside the earlier build (\`QDM_BENCH_BEFORE\`)" "$bytes" \
        "the earlier build" 1.0 64
    fi
  done
}

# The conversion alone (the count in two parts at once, then the XML made
# again on one thread and dropped)
# against libcsv parsing the same file with callbacks that do nothing, on one
# thread and on two halves at once: the limit of converting while reading.
row_csv_rate() {
  local bytes file line parse_one parse_two converted ratio
  bytes=$(scaled_bytes "${row_mb[csvrate]}")
  fits "$bytes" || return 0
  file=$(data_file csv "$bytes")
  line=$("$build/quorvia-csv-throughput" "$file" "$runs")
  parse_one=$(sed -n 's/.*parse 1 thread: \([0-9]*\) MB.*/\1/p' <<<"$line")
  parse_two=$(sed -n 's/.*parse 2 threads: \([0-9]*\) MB.*/\1/p' <<<"$line")
  converted=$(sed -n 's/.*conversion: \([0-9]*\) MB.*/\1/p' <<<"$line")
  ratio=$(awk -v c="$converted" -v p="$parse_two" 'BEGIN { printf "%.2f", c / (p > 0 ? p : 1) }')
  count_row yes
  printf '| CSV conversion alone, both passes (MB/s of input) | %s | %s MB/s | libcsv bare parse: %s MB/s on 1 thread, %s MB/s on 2 | %s of the 2-thread parse | — | — | — | yes | |\n' \
    "$(human_size "$bytes")" "$converted" "$parse_one" "$parse_two" "$ratio"
}

row_export() {
  local bytes url
  bytes=$(scaled_bytes "${row_mb[export]}")
  fits "$bytes" || return 0
  url="$base_url/$(basename "$(data_file xml "$bytes")")"
  side_by_side "'$prog' export '$url' '$work/out.ours'" "curl -s -o '$work/out.peer' '$url'"
  keep_outputs
  print_row "export without conversion" "$bytes" '`curl -o`' 1.2 64
  compare_outputs "export without conversion"
}

row_charset_export() {
  local bytes url
  bytes=$(scaled_bytes "${row_mb[charset]}")
  fits "$bytes" || return 0
  url="$base_url/$(basename "$(data_file xml "$bytes")")"
  side_by_side "'$prog' export --charset-conv UTF-8 UTF-16LE '$url' '$work/out.ours'" \
    "curl -s '$url' | iconv -f UTF-8 -t UTF-16LE >'$work/out.peer'"
  keep_outputs
  print_row "export with \`--charset-conv UTF-8 UTF-16LE\`" "$bytes" '`curl \| iconv`' 1.2 -
  compare_outputs "export with character set conversion"
}

row_xslt_export() {
  local bytes url
  bytes=$(scaled_bytes "${row_mb[xslt]}")
  fits "$bytes" || return 0
  url="$base_url/$(basename "$(data_file xml "$bytes")")"
  side_by_side "'$prog' export --xml-conv '$root/scripts/bench.xsl' '$url' '$work/out.ours'" \
    "curl -s '$url' | xsltproc '$root/scripts/bench.xsl' - >'$work/out.peer'"
  keep_outputs
  print_row "export with \`--xml-conv\` (scripts/bench.xsl)" "$bytes" '`curl \| xsltproc`' 1.0 -
  compare_outputs "export with a stylesheet"
}

row_dump_import() {
  local bytes file
  bytes=$(scaled_bytes "${row_mb[dump]}")
  fits "$bytes" || return 0
  file=$(data_file xml "$bytes")
  side_by_side "$(import_command --dump staffing-xml "$file") 2>/dev/null" \
    "$(import_command "" staffing-xml "$file")"
  print_row "\`--dump\` import, stderr to /dev/null" "$bytes" "the same without \`--dump\`" 3 -
}

# No peer: a row of its own with the outcome and the memory.
print_alone() {
  local work_text=$1 size=$2 memory_bound=$3
  local ms kb met=yes
  ms=$(median "$work/ours.rec" 1)
  kb=$(median "$work/ours.rec" 2)
  [ "$ms" = fail ] && met=no
  [ "$kb" != fail ] && ! awk -v kb="$kb" -v m="$memory_bound" 'BEGIN { exit !(kb <= m * 1024) }' && met=no
  count_row "$met"
  printf '| %s | %s | %s | — | — | succeeds, ≤ %s MB | %s | — | %s | %s |\n' "$work_text" \
    "$(human_size "$size")" "$(seconds "$ms")" "$memory_bound" "$(megabytes "$kb")" "$met" \
    "$(first_error)"
}

row_big_import() {
  local bytes file
  bytes=$(scaled_bytes "${row_mb[big]}")
  fits "$bytes" || return 0
  file=$(data_file xml "$bytes")
  rm -f "$work/peer.rec"
  side_by_side "'$prog' --test import:employee -u bench -p bench staffing-xml '$file'" ""
  print_alone "XML import, \`--test\`" "$bytes" 64
  side_by_side "$(import_command "" staffing-xml "$file")" ""
  print_alone "XML import to the sink" "$bytes" 64
}

# Largest departure of a list of times per MB from their median, as "±N %".
spread_of() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 }
    END { m = (v[int((NR + 1) / 2)] + v[int(NR / 2) + 1]) / 2; d = 0
          for (i = 1; i <= NR; i++) { x = (v[i] - m) / m; if (x < 0) x = -x; if (x > d) d = x }
          printf "±%d %%", d * 100 + 0.5 }'
}

# Milliseconds per MB of a record's median run; empty when a run failed.
per_mb_of() {
  local record=$1 bytes=$2 ms
  ms=$(median "$record" 1)
  [ "$ms" = fail ] && return 0
  awk -v ms="$ms" -v b="$bytes" 'BEGIN { printf "%.2f", ms / (b / 1e6) }'
}

# The median milliseconds of a command run alone, for the start-up note.
start_up_ms() {
  rm -f "$work/ours.rec"
  for _ in $(seq 1 "$runs"); do run_once "$work/ours.rec" "$1"; done
  median "$work/ours.rec" 1
}

# Time per MB of the XML import at each size, beside the same for the peer of
# the XML row; the bound is the largest departure from their median. The sizes
# are not scaled (the fixed start-up cost would swamp small ones): the scale
# only drops those above 1 GB × scale.
row_scale() {
  local mb bytes file ms per_mb=() peer_per_mb=() sizes=() times=() sizes_mb=() failed=""
  for mb in "${scale_mbs[@]}"; do
    bytes=$((mb * 1000000))
    awk -v mb="$mb" -v s="$scale" 'BEGIN { exit !(mb <= 1000 * s) }' || continue
    fits "$bytes" || continue
    file=$(data_file xml "$bytes")
    side_by_side "$(import_command "" staffing-xml "$file")" "base64 '$file' | $(upload_to_sink)"
    ms=$(median "$work/ours.rec" 1)
    if [ "$ms" = fail ]; then
      failed+=" $(human_size "$bytes")"
      continue
    fi
    per_mb+=("$(per_mb_of "$work/ours.rec" "$bytes")")
    peer_per_mb+=("$(per_mb_of "$work/peer.rec" "$bytes")")
    sizes+=("$(human_size "$bytes")")
    times+=("$ms")
    sizes_mb+=("$mb")
  done
  [ ${#sizes[@]} -eq 0 ] && [ -z "$failed" ] && return 0
  local listed="" peer_listed="" i spread="—" peer_spread="" met=no
  for i in "${!sizes[@]}"; do
    listed+="${listed:+, }${sizes[$i]}: ${per_mb[$i]} ms/MB"
    peer_listed+="${peer_listed:+, }${sizes[$i]}: ${peer_per_mb[$i]:-fails}"
  done
  if [ ${#per_mb[@]} -ge 2 ]; then
    spread=$(spread_of "${per_mb[@]}")
    [ -z "$failed" ] && awk -v s="${spread//[±% ]/}" 'BEGIN { exit !(s <= 25) }' && met=yes
    local peer_known=()
    for i in "${!peer_per_mb[@]}"; do [ -n "${peer_per_mb[$i]}" ] && peer_known+=("${peer_per_mb[$i]}"); done
    [ ${#peer_known[@]} -ge 2 ] && peer_spread=" ($(spread_of "${peer_known[@]}"))"
  fi
  # What each step up in size added per MB, without the fixed start-up cost.
  local added="" j
  for ((j = 1; j < ${#times[@]}; j++)); do
    added+="${added:+, }${sizes[$((j - 1))]} to ${sizes[$j]}: $(awk -v a="${times[$((j - 1))]}" \
      -v b="${times[$j]}" -v ma="${sizes_mb[$((j - 1))]}" -v mb="${sizes_mb[$j]}" \
      'BEGIN { printf "%.2f", (b - a) / (mb - ma) }') ms/MB"
  done
  [ -n "$added" ] && notes+=("scale: time added per MB ($added)")
  local ours_start peer_start net=() net_listed=""
  ours_start=$(start_up_ms "'$prog' version")
  peer_start=$(start_up_ms "curl --version")
  notes+=("scale: start-up, median of $runs runs: \`quorvia-data-manager version\` $ours_start ms, \
\`curl --version\` $peer_start ms")
  if [ "$ours_start" != fail ] && [ ${#times[@]} -ge 2 ]; then
    for i in "${!times[@]}"; do
      net+=("$(awk -v t="${times[$i]}" -v s="$ours_start" -v mb="${sizes_mb[$i]}" \
        'BEGIN { printf "%.2f", (t - s) / mb }')")
      net_listed+="${net_listed:+, }${sizes[$i]}: ${net[$i]}"
    done
    notes+=("scale: time per MB less the start-up of a \`version\` run: $net_listed ms/MB \
($(spread_of "${net[@]}"))")
  fi
  count_row "$met"
  printf '| scale: XML import, time per MB | %s | %s | `base64 FILE \| curl -T -` %s ms/MB%s | %s | ±25 %% | — | — | %s | %s |\n' \
    "${sizes[0]:-} to ${sizes[-1]:-}" "$listed" "$peer_listed" "$peer_spread" "$spread" "$met" \
    "${failed:+fails at$failed}"
}

install_peers
build_programs
mkdir -p "$data"
data=$(cd "$data" && pwd)
prog=$root/$build/quorvia-data-manager
work=$(mktemp -d)
sink_pid=""
cleanup() {
  if [ -n "$sink_pid" ]; then
    kill "$sink_pid" 2>/dev/null || true
    wait "$sink_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
prepare_data
start_sink
notes=()

echo "Scale $scale, median of $runs runs, $(nproc) cores, load average $(cut -d ' ' -f 1-3 /proc/loadavg)" \
  "at the start, commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
echo
echo "| work | size | this program | peer | ratio | bound | our peak memory | peer's | met | first error |"
echo "|---|---|---|---|---|---|---|---|---|---|"
wanted xml && row_xml_import
wanted csv && row_csv_imports
wanted csvrate && row_csv_rate
wanted export && row_export
wanted charset && row_charset_export
wanted xslt && row_xslt_export
wanted dump && row_dump_import
wanted big && row_big_import
wanted scale && row_scale
echo
echo "Bounds met: $rows_met of $rows_total rows; load average $(cut -d ' ' -f 1-3 /proc/loadavg) at the end"
for note in "${notes[@]}"; do echo "Note: $note"; done
