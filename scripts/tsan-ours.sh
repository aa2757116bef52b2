#!/bin/sh
# Usage: tsan-ours.sh SOURCE_DIR [REPORT]...
# Prints ThreadSanitizer's reports and ends with status 1 when any of them is
# ours: a frame of one of its stacks (the accesses, the calls) lies in
# SOURCE_DIR. A report whose stacks lie wholly in libraries we do not own (a
# driver's threads racing each other) is printed and does not fail. The
# stacks that only tell where a thread, a mutex or a memory block was made
# do not make a report ours: our code makes most of them.
set -eu
src="${1:?the source folder}"
shift
[ "$#" -gt 0 ] || exit 0
cat "$@"
awk -v src="$src/" '
  /^WARNING: ThreadSanitizer/ { reports++; counted = 0; aside = 0 }
  /^ *#[0-9]+ / {
    if (!aside && !counted && index($0, src)) { ours++; counted = 1 }
    next
  }
  /^ +[A-Za-z]/ { aside = ($0 ~ /created (by|at)|Location is/) }
  END {
    printf "ThreadSanitizer: %d report(s), %d with a frame of ours\n", reports, ours
    exit ours > 0
  }' "$@"
