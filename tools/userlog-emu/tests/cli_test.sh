#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Checks userlog-emu from the outside: command line, exit status, record log, isolation.
# Usage: cli_test.sh PATH-TO-userlog-emu MAN-PAGE EMU-PROBE
# As root, or as a user for whom userlog-emu makes a user namespace (the checks that set up a
# mount namespace of their own then make it in a user namespace too).
set -u

EMU=$1
MAN_PAGE=$2
PROBE=$3
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
FAILURES=0
if [ "$(id -u)" = 0 ]; then ROOT=yes; else ROOT=; fi

# own_mounts COMMAND...: runs COMMAND in a mount namespace of its own whose mounts are all
# private, so that nothing it mounts reaches the host. In a chroot whose root is no mount point
# the root cannot be named to make it so: entering the namespace again reaches its own root, as
# the emulator does.
own_mounts() {
  if [ -z "$ROOT" ]; then
    unshare --user --map-root-user -m "$@"
  elif awk '$5 == "/" { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    unshare -m "$@"
  else
    unshare -m --propagation unchanged sh -c \
      'nsenter --mount=/proc/self/ns/mnt mount --make-rprivate / && exec "$@"' sh "$@"
  fi
}

fail() {
  echo "FAIL: $*" >&2
  FAILURES=$((FAILURES + 1))
}

# expect_run NAME STATUS STDERR-SUBSTRING ARGS...: runs the emulator, checks status and stderr.
expect_run() {
  name=$1 status=$2 message=$3
  shift 3
  "$EMU" "$@" >"$WORK/out" 2>"$WORK/err"
  actual=$?
  [ "$actual" = "$status" ] || fail "$name: exit status $actual, expected $status"
  [ -z "$message" ] || grep -qF -- "$message" "$WORK/err" || fail "$name: stderr lacks '$message': $(cat "$WORK/err")"
}

# expect_file NAME FILE EXPECTED-PRINTF-FORMAT: compares a file byte for byte.
expect_file() {
  printf "$3" >"$WORK/expected"
  cmp -s "$2" "$WORK/expected" || fail "$1: got '$(od -c "$2" | head -5)'"
}

# --help: the usage on stdout, status 0, nothing on stderr; -h the same.
check_help() {
  "$EMU" --help >"$WORK/help" 2>"$WORK/err" || fail "--help: nonzero exit"
  [ ! -s "$WORK/err" ] || fail "--help writes to stderr: $(cat "$WORK/err")"
  head -n 1 "$WORK/help" | grep -q '^Usage: userlog-emu ' || fail "--help: no usage on stdout"
  "$EMU" -h | cmp -s - "$WORK/help" || fail "-h is not --help"
  "$EMU" --version | grep -qE '^userlog-emu [0-9]+\.[0-9]+' || fail "--version: $("$EMU" --version)"
  "$EMU" --bogus -- true >"$WORK/out" 2>"$WORK/err"
  [ $? = 2 ] && [ ! -s "$WORK/out" ] && grep -qx "Try 'userlog-emu --help'." "$WORK/err" ||
    fail "an unknown option: no status 2 with the way to --help on stderr alone"
}

# Every option that --help lists, in each of its forms, is one the emulator knows (some refuse
# the company they are given here, never as unknown); every option of the man page is listed.
check_help_options() {
  grep -E '^  (-[a-zA-Z], )?--[a-z-]+' "$WORK/help" >"$WORK/listed"
  [ -s "$WORK/listed" ] || fail "--help lists no option"
  while read -r first second rest; do
    case $first in
      -?,) forms="${first%,} $second" placeholder=${rest%% *} ;;
      *) forms=$first placeholder=${second:-} ;;
    esac
    case $placeholder in
      FILE) value=$WORK/listed.out ;;
      WHEN) value=never ;;
      COMMAND) value=stats ;;
      *[!A-Z]* | '') value= ;;
      *) fail "no sample value for $first $placeholder"; continue ;;
    esac
    for option in $forms; do
      # shellcheck disable=SC2086  # no value: no argument
      "$EMU" "$option" $value -- true >/dev/null 2>"$WORK/err"
      ! grep -q "unknown option" "$WORK/err" || fail "--help lists $option, which is unknown"
    done
  done <"$WORK/listed"
  sed 's/\\-/-/g; s/\\f[BIR]//g' "$MAN_PAGE" | grep -oE -- '--[a-z-]+' | sort -u |
    while read -r option; do
      grep -qF -- "$option" "$WORK/help" || echo "$option"
    done >"$WORK/unlisted"
  [ ! -s "$WORK/unlisted" ] || fail "--help lacks the man page's $(tr '\n' ' ' <"$WORK/unlisted")"
}

# Every control command that --help lists is taken, in every form its syntax allows (each
# alternative, with and without its optional count; a sample value for each placeholder).
check_help_commands() {
  sed -nE '/^Control:/,$ s/^  ([a-z]([^ ]| [^ ])*).*$/\1/p' "$WORK/help" |
    awk '
      function sample(word) {
        if (word == "N") return "2"
        if (word == "BYTES") return "3"
        if (word == "MS") return "10"
        if (word == "K") return "7"
        if (word == "RULE") return "close"
        return word  # a literal, or a placeholder without a sample: refused below
      }
      {
        count = 1
        forms[1] = ""
        for (i = 1; i <= NF; i++) {
          token = $i
          optional = token ~ /^\[.*\]$/
          if (optional) token = substr(token, 2, length(token) - 2)
          alternatives = split(token, alternative, "|")
          made = 0
          for (f = 1; f <= count; f++) {
            if (optional) longer[++made] = forms[f]
            for (a = 1; a <= alternatives; a++) {
              longer[++made] = forms[f] (forms[f] == "" ? "" : " ") sample(alternative[a])
            }
          }
          count = made
          for (f = 1; f <= count; f++) forms[f] = longer[f]
        }
        for (f = 1; f <= count; f++) print forms[f]
      }' >"$WORK/commands.all"
  [ "$(wc -l <"$WORK/commands.all")" -gt 20 ] || fail "--help lists few control commands"
  # shellcheck disable=SC2016  # expanded by the inner shell
  "$EMU" --out /dev/null -- sh -c '
    while IFS= read -r command; do
      "$0" --send "$command" >/dev/null 2>&1 || echo "$command"
      "$0" --send reset >/dev/null
    done <"$1"' "$EMU" "$WORK/commands.all" >"$WORK/refused" 2>&1 ||
    fail "control commands: the emulator failed"
  while read -r command; do fail "--help lists '$command', which the emulator refuses"; done \
    <"$WORK/refused"
}

# --help names each variable the emulator sets for COMMAND.
check_help_environment() {
  "$EMU" --out /dev/null -- env | sed -n 's/^\(USERLOG_EMU_[A-Z_]*\)=.*/\1/p' >"$WORK/variables"
  [ -s "$WORK/variables" ] || fail "COMMAND gets no USERLOG_EMU_ variable"
  while read -r variable; do
    grep -qF -- "\$$variable" "$WORK/help" || fail "--help does not name \$$variable"
  done <"$WORK/variables"
}

# Every option and control command of --help has its entry in the man page.
check_man_page() {
  sed 's/\\-/-/g; s/\\f[BIR]//g' "$MAN_PAGE" >"$WORK/man"
  grep -oE -- '--[a-z-]+' "$WORK/help" | sort -u >"$WORK/options"
  sed -nE 's/^  ((reset|open|write|stats|writes|socket)( [a-z]+)?).*/\1/p' "$WORK/help" |
    sort -u >"$WORK/commands"
  while read -r word; do
    grep -qF -- "$word" "$WORK/man" || fail "the man page lacks '$word' of --help"
  done <"$WORK/options"
  while read -r command; do
    grep -qE -- "^\.(B|BR|BI) \"?$command" "$WORK/man" || fail "the man page lacks command '$command'"
  done <"$WORK/commands"
}

check_usage_errors() {
  expect_run "no arguments" 2 "missing command"
  expect_run "options only" 2 "missing command" --null
  expect_run "empty command" 2 "missing command after --" --
  expect_run "command without --" 2 "unexpected argument 'true'" true
  expect_run "unknown option" 2 "unknown option '--bogus'" --bogus -- true
  expect_run "option lacks value" 2 "'--out' needs a value" --out
  expect_run "flag given a value" 2 "takes no value" --null=1 -- true
  expect_run "send with command" 2 "--send takes no command" --send stats -- true
  for combination in "--pretty" "--road" "--out x" "--socket-out x" "--color always"; do
    # shellcheck disable=SC2086  # split on purpose
    expect_run "--null $combination" 2 "--null records nothing" --null $combination -- true
  done
  expect_run "send with an option" 2 "--send takes no other option (--pretty)" --pretty --send stats
  expect_run "readable time alone" 2 "--readable-time goes with --pretty" --readable-time -- true
  expect_run "colour word" 2 "--color takes auto, always or never" --color red -- true
}

check_exit_status() {
  expect_run "success" 0 "" -- true
  expect_run "exit code" 7 "" -- sh -c 'exit 7'
  expect_run "killed by signal" 143 "" -- sh -c 'kill -TERM $$'
  expect_run "missing program" 127 "cannot run '/nonexistent/program'" -- /nonexistent/program
}

check_setup_errors() {
  expect_run "send outside emulator" 125 "not running under userlog-emu" --send stats
  expect_run "unwritable --out" 125 "cannot open --out file '/nonexistent/dir/records': No such" \
    --out /nonexistent/dir/records -- true
  # (A user that is not root has no capabilities to drop: it makes a user namespace instead.)
  if [ -n "$ROOT" ] && command -v setpriv >/dev/null; then
    setpriv --bounding-set=-all --inh-caps=-all "$EMU" -- true >/dev/null 2>"$WORK/err"
    status=$?
    [ "$status" = 125 ] || fail "without capabilities: exit status $status"
    grep -qF "needs root or CAP_SYS_ADMIN" "$WORK/err" || fail "without capabilities: $(cat "$WORK/err")"
  fi
  if command -v unshare >/dev/null; then
    own_mounts sh -c 'mount -t tmpfs none /dev && exec "$0" -- true' "$EMU" 2>"$WORK/err"
    status=$?
    [ "$status" = 125 ] || fail "without /dev/fuse: exit status $status"
    grep -qF "/dev/fuse is missing" "$WORK/err" || fail "without /dev/fuse: $(cat "$WORK/err")"
  fi
}

check_stdout_record_log() {
  "$EMU" -- sh -c 'printf "a\n" > /dev/userlog_point' >"$WORK/stdout" || fail "stdout log: failed"
  expect_file "stdout log" "$WORK/stdout" 'a\n'
}

# Only what the device accepted is logged: a refused write as a mark alone, a short one in part
# (printf then writes the rest, "ree", again: "three" in all, where logging whole would give
# "threeree"; after a write that returned 0 it writes the whole again). Each write is one line: the cut one and the one without a newline are marked.
check_out_file_log() {
  printf 'earlier\n' >"$WORK/records"
  "$EMU" --out "$WORK/records" -- sh -c '
    send() { "$0" --send "$1" >/dev/null || exit 9; }
    printf one > /dev/userlog_point
    send "write eio"; printf refused > /dev/userlog_point 2>/dev/null
    send "write zero"; printf zero > /dev/userlog_point 2>/dev/null
    send "write short 2"; printf three > /dev/userlog_point
    send "write short 0"; printf none > /dev/userlog_point 2>/dev/null
    printf "not a record"' "$EMU" >"$WORK/stdout"
  [ $? = 0 ] || fail "--out log: command failed"
  expect_file "--out log" "$WORK/records" \
    'earlier\n!! no final newline\none\n!! refused: the write failed with EIO (7 bytes offered)\n!! refused: the write returned 0 (4 bytes offered)\n!! no final newline\nzero\n!! cut short: the device took 2 of 5 bytes\nth\n!! no final newline\nree\n!! cut short: the device took 0 of 4 bytes\n!! no final newline\nnone\n'
  expect_file "--out keeps stdout to the command" "$WORK/stdout" 'not a record'
}

check_shell_writer_sees_eio() {
  "$EMU" -- bash -c '"$0" --send "write eio" >/dev/null && echo x > /dev/userlog_point' "$EMU" \
    >/dev/null 2>"$WORK/err"
  [ $? != 0 ] || fail "eio: the shell write succeeded"
  grep -q "write error: Input/output error" "$WORK/err" || fail "eio: $(cat "$WORK/err")"
}

# /proc/1/root shows the host's mounts while the command still runs.
check_host_dev_untouched() {
  ls -la /dev >"$WORK/dev.before"
  "$EMU" -- sh -c 'test -f /dev/userlog_point && test ! -e /proc/1/root/dev/userlog_point &&
      test ! -e /proc/1/root/dev/userlog_point.control' ||
    fail "the device is visible outside the namespace"
  ls -la /dev >"$WORK/dev.after"
  cmp -s "$WORK/dev.before" "$WORK/dev.after" || fail "host /dev changed"
}

# --pretty through the device, to stdout and to --out; each argument is one write(2).
check_pretty_log() {
  write_each='for record in "$@"; do printf %s "$record" > /dev/userlog_point; done'
  "$EMU" --pretty -- sh -c "$write_each" sh '{"a":1,"b":["x"],"c":{"d":null}}
' '{"a":"say "hi""}
' '{}' '{"e":"\u00e9"}
' >"$WORK/stdout" || fail "--pretty: failed"
  cat >"$WORK/expected" <<'EOF'
{
  "a": 1,
  "b": ["x"],
  "c": {
    "d": null
  }
}
!! not valid JSON (at byte 11: Missing ',' or '}' in object declaration)
{"a":"say "hi""}
!! no final newline
{}
{
  "e": "\u00e9"
}
EOF
  cmp -s "$WORK/stdout" "$WORK/expected" || fail "--pretty: got '$(cat "$WORK/stdout")'"

  printf 'earlier\n' >"$WORK/pretty.out"
  "$EMU" --pretty --out "$WORK/pretty.out" -- sh -c "$write_each" sh '[1,]
' >"$WORK/stdout" || fail "--pretty --out: failed"
  expect_file "--pretty --out" "$WORK/pretty.out" \
    "earlier\n!! not valid JSON (at byte 3: Syntax error: value, object or array expected)\n[1,]\n"
  expect_file "--pretty --out leaves stdout to the command" "$WORK/stdout" ''

  # A 1 MiB record of brackets, formatted on the device's serving thread.
  head -c 1048575 /dev/zero | tr '\0' '[' >"$WORK/deep"
  echo >>"$WORK/deep"
  "$EMU" --pretty -- dd if="$WORK/deep" of=/dev/userlog_point bs=1M count=1 status=none \
    >"$WORK/stdout" || fail "--pretty 1 MiB: failed"
  mark='!! not valid JSON (at byte 64: nested deeper than 64 levels)'
  [ "$(head -n 1 "$WORK/stdout")" = "$mark" ] || fail "--pretty 1 MiB: $(head -c 80 "$WORK/stdout")"
  [ "$(wc -c <"$WORK/stdout")" = $((${#mark} + 1 + 1048576)) ] ||
    fail "--pretty 1 MiB: $(wc -c <"$WORK/stdout") bytes"
}

# Both roads in one output, then apart. socat is the client: it shuts down writing at the end of
# its input, which ends the text.
check_socket_roads() {
  both_roads='printf "{\"d\":1}\n" > /dev/userlog_point &&
    printf "{\"s\":1}\n" | socat - ABSTRACT-CONNECT:socketzurevave &&
    printf "[2]\n[3]" | socat - ABSTRACT-CONNECT:socketzurevave'
  "$EMU" -- sh -c "$both_roads" >"$WORK/stdout" || fail "roads: failed"
  expect_file "socket texts labelled beside records" "$WORK/stdout" \
    '{"d":1}\nsocket {"s":1}\nsocket !! no final newline\nsocket [2]\nsocket [3]\n'
  "$EMU" --road -- sh -c "$both_roads" >"$WORK/stdout" || fail "--road: failed"
  expect_file "--road" "$WORK/stdout" \
    'device {"d":1}\nsocket {"s":1}\nsocket !! no final newline\nsocket [2]\nsocket [3]\n'
  "$EMU" --socket-out "$WORK/texts" -- sh -c "$both_roads" >"$WORK/stdout" ||
    fail "--socket-out: failed"
  expect_file "--socket-out leaves the records" "$WORK/stdout" '{"d":1}\n'
  expect_file "--socket-out" "$WORK/texts" '{"s":1}\n!! no final newline\n[2]\n[3]\n'
  "$EMU" --pretty --road -- sh -c "$both_roads" >"$WORK/stdout" || fail "--pretty --road: failed"
  expect_file "--pretty --road" "$WORK/stdout" 'device {\ndevice   "d": 1\ndevice }\nsocket {\nsocket   "s": 1\nsocket }\nsocket [2]\nsocket !! no final newline\nsocket [3]\n'
  # The command's own lines are marked too, in their order with the entries; a line that looks
  # like a record is no record. Its stderr stays on stderr, marked; the emulator's own message
  # when it cannot run the command is not the command's.
  command_lines='echo before && printf "{\"d\":1}\n" > /dev/userlog_point &&
    echo "{\"not\":\"a record\"}" && echo oops >&2 &&
    printf "{\"s\":1}\n" | socat - ABSTRACT-CONNECT:socketzurevave && printf tail'
  "$EMU" --road -- sh -c "$command_lines" >"$WORK/stdout" 2>"$WORK/stderr" ||
    fail "--road, the command's lines: failed"
  expect_file "--road, the command's stdout" "$WORK/stdout" \
    'stdout before\ndevice {"d":1}\nstdout {"not":"a record"}\nsocket {"s":1}\nstdout tail\n'
  expect_file "--road, the command's stderr" "$WORK/stderr" 'stderr oops\n'
  "$EMU" --road --out "$WORK/road-records" -- sh -c "$command_lines" >"$WORK/stdout" 2>/dev/null ||
    fail "--road --out, the command's lines: failed"
  expect_file "--road --out, the command's stdout" "$WORK/stdout" \
    'stdout before\nstdout {"not":"a record"}\nstdout tail\n'
  expect_file "--road --out, the records" "$WORK/road-records" 'device {"d":1}\nsocket {"s":1}\n'
  # Many times over, so that a line shown in its order only by luck of the threads shows.
  "$EMU" --road -- sh -c 'i=0; while [ $i -lt 300 ]; do
      echo "$i" && echo "$i" > /dev/userlog_point && i=$((i + 1)); done' >"$WORK/stdout" ||
    fail "--road, alternating lines: failed"
  seq 0 299 | sed 's/.*/stdout &\ndevice &/' >"$WORK/expected"
  cmp -s "$WORK/stdout" "$WORK/expected" ||
    fail "--road, alternating lines: $(diff "$WORK/expected" "$WORK/stdout" | head -5)"
  expect_run "--road, a missing program" 127 "" --road -- /nonexistent/program
  expect_file "--road, a missing program" "$WORK/err" \
    "userlog-emu: cannot run '/nonexistent/program': No such file or directory\n"
  # Every line carries its road, the marks of refused and cut writes too.
  "$EMU" --road -- sh -c '"$0" --send "write eio" >/dev/null && printf x > /dev/userlog_point
      "$0" --send "write short 1" >/dev/null && printf yz > /dev/userlog_point' "$EMU" \
    >"$WORK/stdout" 2>/dev/null
  expect_file "--road marks" "$WORK/stdout" \
    'device !! refused: the write failed with EIO (1 bytes offered)\ndevice !! cut short: the device took 1 of 2 bytes\ndevice y\ndevice !! no final newline\ndevice z\n'
}

# Colour on request (a file is no terminal, so auto means none), NO_COLOR respected, and the
# readable event_time.
check_colour_and_time() {
  record='printf "{\"event_time\":0}\n" > /dev/userlog_point'
  "$EMU" --road --color always -- sh -c "$record" >"$WORK/stdout" || fail "--color: failed"
  expect_file "--color always" "$WORK/stdout" '\033[2mdevice \033[0m{"event_time":0}\n'
  "$EMU" --road -- sh -c "$record" >"$WORK/stdout" || fail "--color auto: failed"
  expect_file "--color auto on a file" "$WORK/stdout" 'device {"event_time":0}\n'
  # The terminal is a pseudo-terminal that script(1) makes, which needs /dev/pts (a chroot may
  # have none).
  if ! command -v script >/dev/null; then
    echo "skipped: the terminal colour checks: no script(1) here (util-linux)"
  elif ! script -qec true /dev/null >/dev/null 2>&1; then
    echo "skipped: the terminal colour checks: no pseudo-terminal can be made here (/dev/pts)"
  else
    NO_COLOR=1 script -qec "\"$EMU\" --road -- sh -c '$record'" /dev/null >"$WORK/stdout"
    grep -q "$(printf '\033')" "$WORK/stdout" && fail "NO_COLOR: coloured on a terminal"
    script -qec "\"$EMU\" --road -- sh -c '$record'" /dev/null >"$WORK/stdout"
    grep -q "$(printf '\033')\[2mdevice" "$WORK/stdout" || fail "no colour on a terminal"
  fi
  TZ=UTC "$EMU" --pretty --readable-time -- sh -c "$record" >"$WORK/stdout" ||
    fail "--readable-time: failed"
  expect_file "--readable-time" "$WORK/stdout" \
    '{\n  "event_time": 0  # 1970-01-01 00:00:00 UTC\n}\n'
}

# What the client gets back: each rule for as many connections as it says, then `close`.
check_socket_answers() {
  "$EMU" --out /dev/null -- sh -c '
    send() { "$0" --send "$1" >/dev/null || { echo "refused: $1"; exit 9; }; }
    ask() { printf x | socat -t 5 - ABSTRACT-CONNECT:socketzurevave 2>/dev/null | wc -c; }
    send "socket answer 5000"; send "socket then answer 3 2"; send "socket then delay 50 answer 1"
    ask; ask; ask; ask; ask
    send "socket refuse"; ask; send "socket listen"; send "socket answer 7 all"; ask; ask
    send "socket pause 10"; send "socket never"
    printf "held" | socat -T 0.3 - ABSTRACT-CONNECT:socketzurevave; echo "never: $?"
    "$0" --send "socket texts" | head -n 1' "$EMU" >"$WORK/stdout" || fail "answers: failed"
  expect_file "socket answers" "$WORK/stdout" '5000\n3\n3\n1\n0\n0\n7\n7\nnever: 0\nok 8\n'

  # A text of a known length ends with its last byte, with no pause; a reset ends a delay early.
  # (A pause of a minute and a delay of a minute: either one waited for would hit socat's -T.)
  "$EMU" --out /dev/null -- sh -c '
    send() { "$0" --send "$1" >/dev/null || { echo "refused: $1"; exit 9; }; }
    send "socket pause 60000"; send "socket length 3"; send "socket answer 2"
    printf abcdef | socat -T 5 - ABSTRACT-CONNECT:socketzurevave 2>/dev/null | wc -c
    "$0" --send "socket texts"; echo
    send "socket length 0"; send "socket delay 60000 answer 1"
    (socat -t 20 -T 20 - ABSTRACT-CONNECT:socketzurevave </dev/null | wc -c) & client=$!
    while [ "$("$0" --send "socket texts" | head -n 1)" != "ok 1" ]; do sleep 0.01; done
    send reset; wait $client' "$EMU" >"$WORK/stdout" || fail "socket length: failed"
  expect_file "socket length" "$WORK/stdout" '2\nok 1\nlength 3 answer 2\nabc\n\n1\n'
}

check_socket_commands() {
  "$EMU" -- sh -c 'for command in "socket" "socket bogus" "socket answer" "socket answer x" \
      "socket delay 5" "socket delay x close" "socket close 0" "socket pause 0" \
      "socket texts now" "socket then" "socket length" "socket length -1"; do
    "$0" --send "$command"; echo " status $?"
  done' "$EMU" >"$WORK/stdout"
  [ "$(grep -c '^error ' "$WORK/stdout")" = 12 ] && [ "$(grep -c '^ status 1$' "$WORK/stdout")" = 12 ] ||
    fail "socket commands not refused: $(cat "$WORK/stdout")"
  "$EMU" --no-socket -- "$EMU" --send "socket texts" >"$WORK/stdout"
  [ $? = 1 ] && grep -q "not served" "$WORK/stdout" || fail "--no-socket: $(cat "$WORK/stdout")"
}

# The emulator has a network namespace of its own; --no-socket leaves the command in the caller's.
check_network_namespace() {
  mine=$(readlink /proc/self/ns/net)
  [ "$("$EMU" -- readlink /proc/self/ns/net)" != "$mine" ] || fail "the socket is not private"
  [ "$("$EMU" --no-socket -- readlink /proc/self/ns/net)" = "$mine" ] ||
    fail "--no-socket: the command is not in the caller's network namespace"
  "$EMU" -- sh -c '[ "$USERLOG_EMU_NETWORK_NAMESPACE" = "$(readlink /proc/self/ns/net)" ]' ||
    fail "USERLOG_EMU_NETWORK_NAMESPACE does not name the command's network namespace"
  USERLOG_EMU_NETWORK_NAMESPACE=$mine "$EMU" --no-socket -- \
    sh -c '[ -z "${USERLOG_EMU_NETWORK_NAMESPACE+set}" ]' ||
    fail "--no-socket leaves an inherited USERLOG_EMU_NETWORK_NAMESPACE"
}

# In a chroot into a plain directory, as pbuilder and sbuild make them, "/" is not a mount point
# and its propagation cannot be changed; the emulator must still work there and keep its mounts
# from the host. The host here is a mount namespace of the test's own where the mount that holds
# the chroot is shared, so that a mount that got out would show in its table. /dev is a plain directory (what the
# emulator mounts on it would go to the mount that holds the root) or a bind of the host's.
check_chroot() {
  command -v unshare >/dev/null && command -v chroot >/dev/null || return 0
  # In a user namespace neither a device node nor /proc can be made: only the host's are bound.
  for dev in ${ROOT:+plain} bind; do
    root=$WORK/chroot-$dev
    mkdir -p "$root/proc" "$root/tmp" "$root/dev"
    cp "$EMU" "$root/tmp/userlog-emu"
    cp "$PROBE" "$root/tmp/emu-probe"
    own_mounts sh -c '
      set -e
      root=$1 dev=$2
      mount --bind "${root%/*}" "${root%/*}"
      mount --make-rshared "${root%/*}"
      for dir in usr etc bin sbin lib lib32 lib64; do
        if [ -L "/$dir" ]; then ln -s "$(readlink "/$dir")" "$root/$dir"
        elif [ -d "/$dir" ]; then mkdir "$root/$dir" && mount --bind "/$dir" "$root/$dir"; fi
      done
      mount -t proc proc "$root/proc" 2>/dev/null || mount --rbind /proc "$root/proc"
      if [ "$dev" = bind ]; then mount --rbind /dev "$root/dev"; else mknod "$root/dev/fuse" c 10 229; fi
      before=$(grep -c . /proc/self/mountinfo)
      chroot "$root" /tmp/userlog-emu -- sh -c "test -x /tmp/userlog-emu &&
        printf chrooted > /dev/userlog_point" >"$root/tmp/out"
      after=$(grep -c . /proc/self/mountinfo)
      [ "$before" = "$after" ] || { echo "mounts got out: $before before, $after after"; exit 1; }
      # An ordinary user there gets no user namespace from the kernel: the emulator says why, in
      # the words of the probe that runs before a build.
      if [ "$dev" = plain ]; then
        chroot --userspec=65534:65534 "$root" sh /tmp/emu-probe --reason >"$root/tmp/reason" ||
          true
        status=0
        chroot --userspec=65534:65534 "$root" /tmp/userlog-emu -- true 2>"$root/tmp/refusal" ||
          status=$?
        echo "$status" >"$root/tmp/refusal.status"
      fi
      ' sh "$root" "$dev" >"$WORK/err" 2>&1 || fail "chroot, /dev $dev: $(cat "$WORK/err")"
    expect_file "chroot, /dev $dev" "$root/tmp/out" '!! no final newline\nchrooted\n'
  done
  [ -n "$ROOT" ] || return 0
  root=$WORK/chroot-plain
  reason=$(cat "$root/tmp/reason")
  case $reason in
    "this is a chroot (/ is not the root of the mount table)"*) ;;
    *) fail "the probe, as an ordinary user in a chroot: '$reason'" ;;
  esac
  [ "$(cat "$root/tmp/refusal.status")" = 125 ] ||
    fail "an ordinary user in a chroot: exit status $(cat "$root/tmp/refusal.status")"
  grep -qF -- "$reason; run it as root in the chroot (root needs no user namespace), or outside it" \
    "$root/tmp/refusal" || fail "an ordinary user in a chroot: $(cat "$root/tmp/refusal")"
}

check_null_device() {
  "$EMU" --null -- sh -c 'printf abc > /dev/userlog_point && wc -c < /dev/userlog_point &&
      stat -c %t:%T /dev/userlog_point' >"$WORK/stdout" || fail "--null: failed"
  expect_file "--null" "$WORK/stdout" '0\n1:3\n'
}

check_parallel_instances() {
  pids=
  for i in 1 2 3 4 5 6; do
    "$EMU" --out "$WORK/parallel.$i" -- sh -c '
      printf "record %s\n" "$1" > /dev/userlog_point &&
      "$0" --send stats | grep -q " writes=1 "' "$EMU" "$i" &
    pids="$pids $!"
  done
  for pid in $pids; do wait "$pid" || fail "parallel instance $pid failed"; done
  for i in 1 2 3 4 5 6; do expect_file "parallel instance $i" "$WORK/parallel.$i" "record $i\n"; done
}

check_help
check_help_options
check_help_commands
check_help_environment
check_man_page
check_usage_errors
check_exit_status
check_setup_errors
check_stdout_record_log
check_out_file_log
check_shell_writer_sees_eio
check_host_dev_untouched
check_pretty_log
check_socket_roads
check_colour_and_time
check_socket_answers
check_socket_commands
check_network_namespace
check_chroot
check_null_device
check_parallel_instances

[ "$FAILURES" = 0 ] || { echo "$FAILURES failure(s)" >&2; exit 1; }
echo "all userlog-emu command line checks passed"
