#!/usr/bin/env bash
# The main job, end to end against the local stand-in service: builds the
# program and the stand-in (only these two), starts the stand-in (HTTPS with a
# certificate made at start), imports the sample CSV file (converted to XML,
# sent, accepted, moved to an archive under a time-stamped name), shows what
# the service received, exports a file back, and stops the service.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/jobs.sh

# Prints a command shell-quoted, exactly as it is then run.
run_shown() {
  printf '$'
  printf ' %q' "$@"
  printf '\n'
  "$@"
}

echo "==> Installing the Debian packages the build needs (none when they are all there)"
./scripts/install-deps.sh --build
echo "==> Configuring the build in build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the two programs the demo runs; ./scripts/build.sh builds everything.
echo "==> Building quorvia-data-manager and the stand-in service (1 to 2 minutes on a fresh 2-core machine)"
cmake --build build -j"${jobs}" --target quorvia-data-manager quorvia-standin
program="$PWD/build/quorvia-data-manager"

work=$(mktemp -d)
standin_pid=""
cleanup() {
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/inbox" "$work/archive" "$work/received" "$work/out"
cp samples/staffing.csv "$work/inbox/staffing.csv"

echo "==> Starting the stand-in service"
./build/quorvia-standin --port 0 --tls --files samples/exports --user demo --password demo-secret \
  --record "$work/received" --ca-out "$work/ca.pem" >"$work/standin.log" 2>&1 &
standin_pid=$!
for _ in $(seq 1 100); do
  grep -q "listening on" "$work/standin.log" 2>/dev/null && break
  sleep 0.1
done
url=$(sed -n 's/.*listening on \(.*\)$/\1/p' "$work/standin.log" | head -n 1)
[ -n "$url" ] || { echo "the stand-in service did not start"; cat "$work/standin.log"; exit 1; }
echo "Stand-in service: $url"
export QDM_DEMO_PASSWORD=demo-secret
echo "QDM_DEMO_PASSWORD holds the stand-in's password: the commands name it as"
echo "env:QDM_DEMO_PASSWORD, so the password itself is on no command line."
echo "The stand-in's certificate is trusted through QDM_CA_BUNDLE:"
run_shown export QDM_CA_BUNDLE="$work/ca.pem"

echo
run_shown "$program" --svc-url "$url" import:employee -u demo -p env:QDM_DEMO_PASSWORD \
  -t "Staffing update" staffing-csv "$work/inbox/staffing.csv" \
  --move-file "$work/archive" --rename-file '%Y%m%d-%H%M%S_%%f' -v

echo
echo "Inbox now:   $(ls "$work/inbox" | tr '\n' ' ')"
echo "Archive now: $(ls "$work/archive" | tr '\n' ' ')"

echo
echo "The service received (request headers):"
cat "$work/received/request-1.headers"
echo
echo "The service received (SOAP request, File element shortened):"
sed -E 's|(<AuthenticationKey>).*(</AuthenticationKey>)|\1(the password, not shown)\2|;
        s|(<File>).*|\1...|; /^[A-Za-z0-9+\/=]+$/d' "$work/received/request-1.xml"
echo
echo "The service received (decoded file):"
cat "$work/received/request-1.file"

echo
(
  run_shown cd "$work/out"
  run_shown "$program" export -u demo -p env:QDM_DEMO_PASSWORD \
    "$url/positions.xml" 'positions-%Y%m%d.xml' -v
)
echo
cat "$work/out/"positions-*.xml
