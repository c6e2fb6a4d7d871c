#!/bin/sh
# Runs inside userlog-emu, which appends every record the device receives to RECORDS.
# Usage: cli_test.sh RECORDS COMMAND...   (COMMAND runs zurevave-event, perhaps under an emulator)
records=$1
shift
failures=0

check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1: expected [$2], got [$3]"
    failures=$((failures + 1))
  fi
}

records_without_time() {
  sed -E 's/"event_time":[0-9]+/"event_time":T/' "$records"
}

# Argument errors: exit status 2 and nothing written.
for args in "" "abc" "12x" "9223372036854775808" "-- -9223372036854775809" "1 2 3" \
            "1 [1]" "1 {\"a\":1" "1 \"a\":1}" "1 x{}" "--path a,b 1" "--bogus 1" "--path"; do
  : >"$records"
  # shellcheck disable=SC2086  # split on purpose
  "$@" $args >/dev/null 2>&1
  check "rejects '$args'" "2 0" "$? $(wc -c <"$records")"
done
: >"$records"
printf '[1]' | "$@" 1 - >/dev/null 2>&1
check "rejects a non-object on stdin" "2 0" "$? $(wc -c <"$records")"

# Records end to end through the device.
: >"$records"
"$@" --path /data/a.log --path /data/b.log 42 '{"reason":"watchdog","n":3}'
check "id, paths and members" "0" "$?"
printf ' {"from":"stdin"}\n' | "$@" -- -9223372036854775808 -
"$@" 7
check "records" \
  '{"event_id":"42","event_time":T,"file_path":["/data/a.log","/data/b.log"],"reason":"watchdog","n":3}
{"event_id":"-9223372036854775808","event_time":T,"from":"stdin"}
{"event_id":"7","event_time":T}' "$(records_without_time)"

# --socket: the same record goes to the event daemon instead of the device. The daemon is socat on
# the abstract name, in a network namespace of its own: it takes the record's line and answers.
received=$records.socket
: >"$records"
: >"$received"
RECEIVED=$received unshare --net sh -c '
  socat ABSTRACT-LISTEN:socketzurevave "SYSTEM:head -n 1 >\"\$RECEIVED\"; echo ok" &
  tries=0
  until grep -q "@socketzurevave" /proc/net/unix; do
    tries=$((tries + 1)) && [ $tries -le 100 ] || { echo "socat is not listening"; exit 1; }
    sleep 0.05
  done
  "$@" --socket --path /data/a.log 9 "{\"k\":1}"
  wait' sh "$@"
check "--socket sends the record to the daemon" \
  '{"event_id":"9","event_time":T,"file_path":["/data/a.log"],"k":1}' \
  "$(sed -E 's/"event_time":[0-9]+/"event_time":T/' "$received")"
check "--socket writes nothing to the device" "0" "$(wc -c <"$records")"

check "help" "0" "$("$@" --help >/dev/null; echo $?)"
check "version" "zurevave-event" "$("$@" --version | cut -d' ' -f1)"

[ "$failures" -eq 0 ] && echo "all checks passed"
exit "$failures"
