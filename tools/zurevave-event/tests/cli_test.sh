#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs inside userlog-emu, which appends every record the device receives, and every text its
# event socket receives (as lines that start with "socket "), to RECORDS.
# Usage: cli_test.sh RECORDS MAN-PAGE USERLOG-EMU COMMAND...
#   (COMMAND runs zurevave-event, perhaps under an emulator; USERLOG-EMU steers the emulator)
records=$1
man_page=$2
emu=$3
shift 3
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
            "1 [1]" "1 {\"a\":1" "1 \"a\":1}" "1 x{}" "--path a,b 1" "--bogus 1" "--path" \
            "--timeout 1 1" "--socket --timeout 0 1" "--socket --timeout -1 1" \
            "--socket --timeout abc 1" "--socket --timeout 1e3 1" "--socket --timeout inf 1" \
            "--socket --timeout 0x10 1" "--socket --timeout 1"; do
  : >"$records"
  # shellcheck disable=SC2086  # split on purpose
  "$@" $args >/dev/null 2>&1
  check "rejects '$args'" "2 0" "$? $(wc -c <"$records")"
done
: >"$records"
printf '[1]' | "$@" 1 - >/dev/null 2>&1
check "rejects a non-object on stdin" "2 0" "$? $(wc -c <"$records")"

# JSON texts that are not exactly one object, by argument, on stdin and for the socket: the
# parser's refusals, then what the check adds to it (numbers, control characters and bytes that
# are not UTF-8 in strings, a byte order mark, a member named twice, nesting beyond 512).
newline='
'
deep=$(printf '%0513d' 0 | tr 0 '[')$(printf '%0513d' 0 | tr 0 ']')
for json in '{a:1}' '{"a":1}{"b":2}' '{"a":1,}' '{"a":1} x' '{"a":"\x"}' '{"a":"\ud800"}' \
            '{"a":tru}' '{"a":[1,]}' "{'a':1}" '{"a":NaN}' '{"a":1}}' '{"a":1' '{"a" 1}' '' ' ' \
            '"a"' '[]' 'null' '{"a":1}//' \
            '{"a":01}' '{"a":1.}' '{"a":-}' '{"a":+1}' "{\"a\":\"x${newline}y\"}" "{\"a\":\"x	y\"}" \
            "$(printf '{"a":"\377"}')" "$(printf '{"a":"\300\257"}')" "$(printf '\357\273\277{}')" \
            '{"a":1,"b":{},"a":2}' "{\"a\":$deep}"; do
  check_refused "refuses [$json]" "$@" 1 "$json"
  check_refused "refuses [$json] on stdin" sh -c 'json=$1 && shift && printf %s "$json" | "$@"' \
    sh "$json" "$@" 1 -
  check_refused "refuses [$json] for the socket" "$@" --socket 1 "$json"
done
check "the message names the byte and the parser's reason" "yes" \
  "$("$@" 1 '{a:1}' 2>&1 >/dev/null | grep -q "at byte 1: Missing '}' or object member name" &&
     echo yes)"
check "a member named twice: the byte of the second" "yes" \
  "$("$@" 1 '{"a":1,"b":{"a":2},"a":3}' 2>&1 >/dev/null | grep -q "at byte 19: Duplicate key" &&
     echo yes)"
check "a number the parser takes: the byte and why" "yes" \
  "$("$@" 1 '{"a":01}' 2>&1 >/dev/null | grep -q "at byte 5: '01' is not a JSON value" &&
     echo yes)"

# Records end to end through the device.
: >"$records"
"$@" --path /data/a.log --path /data/b.log 42 '{"reason":"watchdog","n":3}'
check "id, paths and members" "0" "$?"
printf ' {"from":"stdin"}\n' | "$@" -- -9223372036854775808 -
"$@" 7
printf '{\n  "b" : [ 1.50, 1e3, -0, 2E+2 ],\n\t"a":{ "s": "two  words\\n\\"q\\"" },\r\n "c": null\n}\n' |
  "$@" 8 -
check "records" \
  '{"event_id":"42","event_time":T,"file_path":["/data/a.log","/data/b.log"],"reason":"watchdog","n":3}
{"event_id":"-9223372036854775808","event_time":T,"from":"stdin"}
{"event_id":"7","event_time":T}
{"event_id":"8","event_time":T,"b":[1.50,1e3,-0,2E+2],"a":{"s":"two  words\n\"q\""},"c":null}' \
  "$(records_without_time)"

# The device cannot be opened: status 1, a message with the path, the reason and a hint, and
# nothing written. A write the device refuses is the library's to drop, silently.
: >"$records"
"$emu" --send "open enoent" >/dev/null
"$@" 5 >/dev/null 2>"$records.err"
check "a device that cannot be opened gives status 1" "1 0" "$? $(wc -c <"$records")"
check "the message names the device, the reason and the emulator" "yes" \
  "$(grep -q '/dev/userlog_point: No such file or directory' "$records.err" &&
     grep -q 'userlog-emu' "$records.err" && echo yes)"
"$emu" --send "write eio" >/dev/null
"$@" 5 >/dev/null 2>"$records.err"
check "a refused write is silent" "0 0" "$? $(wc -c <"$records.err")"
check "the emulator shows the refusal" "yes" \
  "$(grep -q '^!! refused: the write failed with EIO' "$records" && echo yes)"
"$emu" --send reset >/dev/null

# -v: the library's debug lines on stderr (the descriptor it opened).
"$@" -v 6 2>"$records.err" >/dev/null
check "-v shows the library's debug lines" "yes" \
  "$(grep -q 'userlog fd :[0-9]' "$records.err" && echo yes)"
"$@" 6 2>"$records.err" >/dev/null
check "without -v no debug line" "0" "$(wc -c <"$records.err")"

# --timeout: a daemon that never answers; the send gives up with status 3 and says so.
"$emu" --send "socket never" >/dev/null
"$@" --socket --timeout 0.2 10 >/dev/null 2>"$records.err"
check "--timeout ends a send the daemon never answers" "3" "$?"
check "--timeout says what happened" "yes" \
  "$(grep -q 'did not answer within 0.2 seconds' "$records.err" && echo yes)"
"$emu" --send reset >/dev/null
"$@" --socket --timeout 30 10 >/dev/null 2>&1
check "--timeout that does not pass" "0" "$?"

# --socket where the send fails: status 4 and the reporter's message with the socket's name and
# the reason, learnt from the library's error line (which -v shows as well); nothing reaches the
# device.
socket_failure() {  # socket_failure NAME RULE EXPECTED-MESSAGE COMMAND...
  name=$1 rule=$2 message=$3
  shift 3
  "$emu" --send reset >/dev/null
  "$emu" --send "$rule" >/dev/null
  : >"$records"
  "$@" --socket 11 >/dev/null 2>"$records.err"
  check "$name: status 4, nothing on the device" "4 0" \
    "$? $(grep -vc '^socket ' "$records")"
  check "$name: the message" "yes" "$(grep -qE "$message" "$records.err" && echo yes)"
}
socket_failure "no daemon listens" "socket refuse" \
  '^zurevave-event: cannot connect to the event daemon on @socketzurevave: Connection refused; nothing was sent$' \
  "$@"
check "no daemon listens: only the reporter's line" "1" "$(wc -l <"$records.err")"
"$@" -v --socket 11 >/dev/null 2>"$records.err"
check "no daemon listens: -v shows the library's line too" "4 yes" \
  "$? $(grep -q 'socket_local_client failed' "$records.err" &&
        grep -q 'cannot connect to the event daemon on @socketzurevave' "$records.err" && echo yes)"
socket_failure "the daemon resets after the text" "socket reset" \
  '^zurevave-event: the event daemon on @socketzurevave did not answer: Connection reset by peer; it may or may not have received the event$' \
  "$@"
"$emu" --send reset >/dev/null
"$emu" --send "socket close" >/dev/null
"$@" --socket 11 >/dev/null 2>"$records.err"
check "a daemon that closes unanswered is no failure" "0 0" "$? $(wc -c <"$records.err")"
"$emu" --send reset >/dev/null

# --socket: the same record goes to the event daemon instead of the device; here that is the
# emulator, userlog-emu, whose texts show in the records as lines that start with "socket ".
: >"$records"
"$@" --socket --path /data/a.log 9 '{ "k" : 1 }'
check "--socket sends the record to the daemon" \
  'socket {"event_id":"9","event_time":T,"file_path":["/data/a.log"],"k":1}' \
  "$(records_without_time)"

# --help: the usage on stdout, status 0, nothing on stderr; -h the same.
"$emu" --send reset >/dev/null
"$@" --help >"$records.help" 2>"$records.err"
check "--help: status 0, nothing on stderr" "0 0" "$? $(wc -c <"$records.err")"
check "--help: the usage on stdout" "Usage: zurevave-event" "$(head -n 1 "$records.help" | cut -d' ' -f1,2)"
check "-h is --help" "same" "$("$@" -h | cmp -s - "$records.help" && echo same)"
check "version" "zurevave-event" "$("$@" --version | cut -d' ' -f1)"

# Every option that --help lists, in both its forms, is taken: with --socket (which --timeout
# needs), a value where the help names one, and an ID, the run succeeds.
sample_value() {  # sample_value PLACEHOLDER: a valid value for an option's argument
  case $1 in
    P) echo /data/help.log ;;
    SECONDS) echo 30 ;;
    *) return 1 ;;
  esac
}
grep -E '^  -[a-zA-Z], --[a-z-]+' "$records.help" >"$records.options"
check "--help lists options" "yes" "$(test -s "$records.options" && echo yes)"
while read -r short long placeholder rest; do
  case $placeholder in *[!A-Z]* | '') placeholder= ;; esac
  value=
  if [ -n "$placeholder" ]; then
    value=$(sample_value "$placeholder") || { check "a sample value for $long $placeholder" "known" "none"; continue; }
  fi
  for option in "${short%,}" "$long"; do
    # shellcheck disable=SC2086  # no value: no argument
    "$@" --socket "$option" $value 12 >/dev/null 2>"$records.err"
    check "--help's $option is taken" "0" "$?"
  done
done <"$records.options"
"$emu" --send reset >/dev/null

# An option that --help does not list: status 2, nothing on stdout, and the message points to
# --help.
"$@" --bogus 1 >"$records.out" 2>"$records.err"
check "an unknown option: status 2, nothing on stdout" "2 0" "$? $(wc -c <"$records.out")"
check "an unknown option: the message and the way to the usage" "yes" \
  "$(grep -qx 'zurevave-event: unknown option or missing argument: --bogus' "$records.err" &&
     grep -qx "Try 'zurevave-event --help'." "$records.err" && echo yes)"

# Every option of --help has its entry in the man page.
for option in $(grep -oE -- '--[a-z-]+' "$records.help" | sort -u); do
  check "man page has $option" "yes" "$(sed 's/\\-/-/g' "$man_page" | grep -qF -- "$option" && echo yes)"
done

[ "$failures" -eq 0 ] && echo "all checks passed"
exit "$failures"
