#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs inside userlog-emu, which appends every record the device receives, and every text its
# event socket receives (as lines that start with "socket "), to RECORDS.
# Usage: cli_test.sh RECORDS MAN-PAGE COMMAND...
#   (COMMAND runs zurevave-event, perhaps under an emulator)
records=$1
man_page=$2
shift 2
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

# check_refused NAME ARGS...: exit status 2, a message, nothing written by either road.
check_refused() {
  name=$1
  shift
  : >"$records"
  "$@" >/dev/null 2>"$records.err"
  check "$name" "2 0 yes" "$? $(wc -c <"$records") $(test -s "$records.err" && echo yes)"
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

# JSON texts that are not exactly one object, by argument, on stdin and for the socket.
newline='
'
for json in '{a:1}' '{"a":1}{"b":2}' '{"a":1,}' '{"a":01}' "{\"a\":\"x${newline}y\"}" \
            "{\"a\":\"x	y\"}" '{"a":1} x' '{"a":"\x"}' '{"a":"\ud800"}' '{"a":tru}' '{"a":1.}' \
            '{"a":-}' '{"a":[1,]}' "{'a':1}" '{"a":NaN}' '{"a":1}}' '{"a":1' '{"a" 1}' '' ' ' \
            '"a"' '[]' 'null' '{"a":1}//' "$(printf '{"a":"\377"}')"; do
  check_refused "refuses [$json]" "$@" 1 "$json"
  check_refused "refuses [$json] on stdin" sh -c 'json=$1 && shift && printf %s "$json" | "$@"' \
    sh "$json" "$@" 1 -
  check_refused "refuses [$json] for the socket" "$@" --socket 1 "$json"
done
check "the message names the byte and the parser's reason" "yes" \
  "$("$@" 1 '{"a":01}' 2>&1 >/dev/null | grep -q "at byte 6: .*number literal" && echo yes)"

# Records end to end through the device.
: >"$records"
"$@" --path /data/a.log --path /data/b.log 42 '{"reason":"watchdog","n":3}'
check "id, paths and members" "0" "$?"
printf ' {"from":"stdin"}\n' | "$@" -- -9223372036854775808 -
"$@" 7
printf '{\n  "b" : [ 1.50, 1e3, -0, 2E+2 ],\n\t"a":{ "s": "two  words\\n\\"q\\"" },\r\n "b": null\n}\n' |
  "$@" 8 -
check "records" \
  '{"event_id":"42","event_time":T,"file_path":["/data/a.log","/data/b.log"],"reason":"watchdog","n":3}
{"event_id":"-9223372036854775808","event_time":T,"from":"stdin"}
{"event_id":"7","event_time":T}
{"event_id":"8","event_time":T,"b":[1.50,1e3,-0,2E+2],"a":{"s":"two  words\n\"q\""},"b":null}' \
  "$(records_without_time)"

# --socket: the same record goes to the event daemon instead of the device; here that is the
# stand-in of userlog-emu, whose texts show in the records as lines that start with "socket ".
: >"$records"
"$@" --socket --path /data/a.log 9 '{ "k" : 1 }'
check "--socket sends the record to the daemon" \
  'socket {"event_id":"9","event_time":T,"file_path":["/data/a.log"],"k":1}' \
  "$(records_without_time)"

check "help" "0" "$("$@" --help >/dev/null; echo $?)"
check "version" "zurevave-event" "$("$@" --version | cut -d' ' -f1)"

# Every option of --help has its entry in the man page.
for option in $("$@" --help | grep -oE -- '--[a-z-]+' | sort -u); do
  check "man page has $option" "yes" "$(sed 's/\\-/-/g' "$man_page" | grep -qF -- "$option" && echo yes)"
done

[ "$failures" -eq 0 ] && echo "all checks passed"
exit "$failures"
