#!/usr/bin/env bash
# The benchmark: qalsweep against its floor (the same lock, positioned reads and writes per record
# and sync, nothing else) with output redirected, the same sweep on a terminal (tmux, 80 x 25)
# against its redirected time, qalsweep-report's table, CSV and JSON redirected against its own
# floor (one read of a record's four fields per record), its --check against the sweep's reads
# alone, the system calls and reads per record, the report's table on a terminal against it
# redirected and against cat of its listing there, with the writes each makes, the instructions
# per record under callgrind, the peak memory of both programs and of the check for a small and
# a large user file, and the bytes a terminal receives per expired user.
# Usage: bench/run.sh [runs]
# (needs cmake, a C++ compiler, python3, strace, valgrind, GNU time, script, tmux)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-10}
BUILD=build-bench
cmake -S . -B "$BUILD" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target qalsweep qalsweep-report floor >/dev/null
QALSWEEP=$PWD/$BUILD/qalsweep
REPORT=$PWD/$BUILD/qalsweep-report
FLOOR=$PWD/$BUILD/bench/floor
PAIRS=$PWD/bench/pairs.py
WORK=$(mktemp -d /tmp/qsbench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# A TriBBS tree of the given size in which no user or every user has expired (the dates are
# fixed, so the real clock decides the same way until 2099), without a run log.
make_tree() {
  local dir=$1 records=$2 expired=$3
  mkdir -p "$dir/TRIBBS/MWORK"
  python3 - "$dir" "$records" "$expired" <<'EOF'
import struct, sys
directory, records, expired = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "all"
record = bytearray(b"\xa5" * 256)
record[109:117] = b"01/01/00" if expired else b"12/31/99"
struct.pack_into("<h", record, 133, 10)
struct.pack_into("<hh", record, 147, 0, 0)
with open(f"{directory}/TRIBBS/MWORK/USERS.DAT", "wb") as users:
    block = bytes(record) * 4096
    for _ in range(records // 4096):
        users.write(block)
    users.write(bytes(record) * (records % 4096))
items = ["bench", "sysop", "1", f"{directory}/TRIBBS", "10", "0", "YES", "YES", "NO"]
open(f"{directory}/QALSWEEP.CFG", "wb").write(b"".join(i.encode() + b"\r\n" for i in items))
EOF
}

# Minimum and median in ms of both commands, timed in interleaved pairs in the current
# directory, then the ratio of the minimums and the median of the pairs' ratios.
pairs() {
  python3 "$PAIRS" "$RUNS" "$WORK/pairs.txt" "$@"
  cat "$WORK/pairs.txt"
}

# The command is a command line, split as pairs.py splits it.
calls_per_record() {
  local records=$1; shift
  # shellcheck disable=SC2068
  strace -f -c -o "$WORK/strace.txt" $@ >/dev/null
  awk -v n="$records" '$NF == "total" { printf "%.2f", $4 / n }' "$WORK/strace.txt"
}

# The positioned reads of the user file per record, of a command line run in the current
# directory.
reads_per_record() {
  local records=$1; shift
  # shellcheck disable=SC2068
  strace -f -c -e trace=pread64 -o "$WORK/strace.txt" $@ >/dev/null
  awk -v n="$records" '$NF == "pread64" { printf "%.2f", $4 / n }' "$WORK/strace.txt"
}

# One row: a program against a floor mode in the tree dir; tracing costs far more than the calls
# themselves, so they are counted only where records is the given smaller size.
ROW='%-8s %-7s %9s %9s %9s %9s %6s %6s %6s %6s\n'
compare() {
  local dir=$1 records=$2 label=$3 program=$4 mode=$5 counted=$6
  local oursmin oursmed floormin floormed ratiomin ratiomed ourcalls=- floorcalls=-
  read -r oursmin oursmed floormin floormed ratiomin ratiomed \
    <<<"$(cd "$dir" && pairs "$program" "$FLOOR TRIBBS/MWORK/USERS.DAT $mode")"
  if [ "$records" = "$counted" ]; then
    ourcalls=$(cd "$dir" && calls_per_record "$records" "$program")
    floorcalls=$(cd "$dir" && calls_per_record "$records" "$FLOOR" TRIBBS/MWORK/USERS.DAT "$mode")
  fi
  printf "$ROW" "$records" "$label" "$oursmin" "$oursmed" "$floormin" "$floormed" "$ratiomin" \
    "$ratiomed" "$ourcalls" "$floorcalls"
}

echo "ms, minimum and median of $RUNS interleaved runs each; ratio qalsweep / floor (minimums, and"
echo "the median of the pairs' ratios); system calls per record"
printf "$ROW" records expired "ours min" "ours med" "floor min" "floor med" ratio "(med)" calls floor
for records in 32767 200000 1000000; do
  for expired in none all; do
    dir=$WORK/$records-$expired
    make_tree "$dir" "$records" "$expired"
    compare "$dir" "$records" "$expired" "$QALSWEEP" "$expired" 32767
    [ "$records" = 32767 ] && rm -rf "$dir"
    [ "$expired" = all ] || rm -rf "$dir"
  done
done

# The report lists every expired user of the all-expired trees, in each of its forms; its floor
# reads the four fields of each record in one positioned read and writes nothing. The check
# makes the sweep's two reads of each record and writes nothing: its floor is the sweep's with no
# user expired, which makes those reads alone.
echo
echo "ms, minimum and median of $RUNS interleaved runs each; ratio qalsweep-report / its floor,"
echo "every user expired and listed; the check against the sweep's reads alone"
printf "$ROW" records form "rep min" "rep med" "floor min" "floor med" ratio "(med)" calls floor
for records in 200000 1000000; do
  for form in table csv json; do
    option=--$form
    [ "$form" = table ] && option=
    compare "$WORK/$records-all" "$records" "$form" "$REPORT $option" report 200000
  done
  compare "$WORK/$records-all" "$records" check "$REPORT --check" none 200000
done
dir=$WORK/200000-all
echo
echo "positioned reads of the user file per record, 200,000 expired users, strace -c:"
echo "qalsweep $(cd "$dir" && reads_per_record 200000 "$QALSWEEP")," \
  "qalsweep-report --check $(cd "$dir" && reads_per_record 200000 "$REPORT" --check)"
rm -rf "$WORK/200000-all"

# The same sweep of 1,000,000 expired users on a terminal of 80 x 25 against the same sweep
# redirected, timed in pairs inside it.
echo
echo "ms, minimum and median of $RUNS interleaved runs each; ratio terminal / redirected"
TROW='%-8s %-7s %9s %9s %9s %9s %6s %6s\n'
printf "$TROW" records expired "tty min" "tty med" "redir min" "redir med" ratio "(med)"
dir=$WORK/1000000-all
tmux -S "$WORK/tmux" new-session -d -x 80 -y 25 \
  "cd '$dir' && python3 '$PAIRS' $RUNS '$WORK/tty.txt' '$QALSWEEP' '$QALSWEEP' --first-to-terminal \
     2>'$WORK/tty.err'; tmux -S '$WORK/tmux' wait-for -S bench"
tmux -S "$WORK/tmux" wait-for bench
read -r ttymin ttymed redirmin redirmed ratiomin ratiomed <"$WORK/tty.txt"
printf "$TROW" 1000000 all "$ttymin" "$ttymed" "$redirmin" "$redirmed" "$ratiomin" "$ratiomed"

# Instructions per record under callgrind, which the machine's load does not change, over 100,000
# users, redirected: the sweep with every user expired and with none, and of the expired run those
# spent in the screen's counts (their number text, the 80 x 25 cell model a stream never shows,
# and the stream's own line); then the report in each form, every user listed, and its floor.
instructions() {
  # shellcheck disable=SC2068
  valgrind --tool=callgrind --callgrind-out-file="$WORK/callgrind.out" $@ \
    >/dev/null 2>"$WORK/callgrind.err"
  awk '/refs:/ { gsub(",", "", $NF); printf "%.0f", $NF / 100000 }' "$WORK/callgrind.err"
}
for expired in all none; do
  make_tree "$WORK/100000-$expired" 100000 "$expired"
done
here=$PWD
cd "$WORK/100000-none"
sweepnone=$(instructions "$QALSWEEP")
cd "$WORK/100000-all"
sweepall=$(instructions "$QALSWEEP")
SHOWCOUNT='/screen\.cpp:.*ShowCount\(int, float\) \[/'
counts=$(callgrind_annotate --inclusive=yes "$WORK/callgrind.out" |
  awk "$SHOWCOUNT"' && !found { gsub(",", "", $1); printf "%.0f", $1 / 100000; found = 1 }')
table=$(instructions "$REPORT")
csv=$(instructions "$REPORT" --csv)
json=$(instructions "$REPORT" --json)
floor=$(instructions "$FLOOR" TRIBBS/MWORK/USERS.DAT report)
cd "$here"
echo
echo "instructions per record, callgrind, 100,000 users, redirected"
echo "qalsweep: $sweepall all expired, $sweepnone none expired; ${counts:--} of each expired" \
  "record's go to the screen's counts"
echo "qalsweep-report, every user listed: table $table, csv $csv, json $json; its floor $floor"

# The report's table of 100,000 expired users on a terminal of 80 x 25, timed in pairs inside it
# against the same listing redirected, and against cat of that listing to the same terminal;
# then the writes to standard output of each form on a terminal (script's) and redirected.
echo
echo "ms, minimum and median of $RUNS interleaved runs each; qalsweep-report's table of 100,000"
echo "expired users on a terminal against it redirected, and against cat of it on the terminal"
RTROW='%-8s %-10s %9s %9s %9s %9s %6s %6s\n'
printf "$RTROW" records against "tty min" "tty med" "min" "med" ratio "(med)"
dir=$WORK/100000-all
(cd "$dir" && "$REPORT" >"$WORK/listing.txt")
tmux -S "$WORK/tmux" new-session -d -x 80 -y 25 \
  "cd '$dir' && python3 '$PAIRS' $RUNS '$WORK/redirected.txt' '$REPORT' '$REPORT' \
     --first-to-terminal 2>'$WORK/tty.err' && python3 '$PAIRS' $RUNS '$WORK/cat.txt' '$REPORT' \
     'cat $WORK/listing.txt' --both-to-terminal 2>>'$WORK/tty.err'; \
     tmux -S '$WORK/tmux' wait-for -S bench"
tmux -S "$WORK/tmux" wait-for bench
for against in redirected cat; do
  read -r ttymin ttymed othermin othermed ratiomin ratiomed <"$WORK/$against.txt"
  printf "$RTROW" 100000 "$against" "$ttymin" "$ttymed" "$othermin" "$othermed" "$ratiomin" \
    "$ratiomed"
done
writes() {
  awk '$NF == "write" { print $4 }' "$WORK/writes.txt"
}
for form in table csv json; do
  option=--$form
  [ "$form" = table ] && option=
  (cd "$dir" && script -q -e -c "strace -f -c -e trace=write -o '$WORK/writes.txt' '$REPORT' \
     $option" /dev/null </dev/null >/dev/null)
  terminal=$(writes)
  (cd "$dir" && strace -f -c -e trace=write -o "$WORK/writes.txt" "$REPORT" $option >/dev/null)
  echo "writes of the $form of 100,000 expired users: $terminal on a terminal, $(writes) redirected"
done

echo
printf '%-10s %-8s %-24s %18s\n' records expired program "peak memory KiB"
make_tree "$WORK/1000-all" 1000 all
make_tree "$WORK/4000000-all" 4000000 all
peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'; }
for dir in "$WORK/1000-all" "$WORK/1000000-all" "$WORK/4000000-all"; do
  records=${dir##*/}; records=${records%-all}
  if [ "$records" != 4000000 ]; then
    printf '%-10s %-8s %-24s %18s\n' "$records" all qalsweep "$(cd "$dir" && peak "$QALSWEEP")"
    printf '%-10s %-8s %-24s %18s\n' "$records" all "qalsweep-report" \
      "$(cd "$dir" && peak "$REPORT")"
  fi
  printf '%-10s %-8s %-24s %18s\n' "$records" all "qalsweep-report --check" \
    "$(cd "$dir" && peak "$REPORT" --check)"
done
rm -rf "$WORK/4000000-all"

# A terminal: the difference between a run of 100,000 expired users and one of 100,000 unexpired
# (the trees of the callgrind runs), long enough for many hand-overs.
for expired in none all; do
  (cd "$WORK/100000-$expired" &&
     script -q -e -c "$QALSWEEP" "$WORK/typescript-$expired" </dev/null >/dev/null)
done
python3 - "$WORK" <<'EOF'
import os, sys
size = lambda name: os.path.getsize(f"{sys.argv[1]}/typescript-{name}")
print(f"\nbytes to a terminal per expired user: {(size('all') - size('none')) / 100000:.3f}"
      f" ({size('all')} B for 100,000 expired, {size('none')} B unexpired)")
EOF
