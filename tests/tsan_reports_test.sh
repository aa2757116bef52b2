#!/bin/sh
# The filter of ThreadSanitizer's reports: a report in libraries we do not
# own passes, even when our code made the thread or the memory it names; a
# report with a frame of ours fails, also beside one of theirs; a folder
# whose name only begins as ours is not ours.
set -u
filter="$1" fixtures="$2" dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for f in theirs ours; do sed "s|@SRC@|/project|g" "$fixtures/$f.txt" >"$dir/$f"; done
fail=0
expect() {  # the status, the source folder, the reports
  want="$1" src="$2"; shift 2
  "$filter" "$src" "$@" >"$dir/out" 2>&1; got=$?
  if [ "$got" != "$want" ]; then echo "status $got, not $want, for $src $*:"; cat "$dir/out"; fail=1; fi
}
expect 0 /project
expect 0 /project "$dir/theirs"
grep -q "^ThreadSanitizer: 1 report(s), 0 with a frame of ours$" "$dir/out" || { echo "no summary"; fail=1; }
expect 1 /project "$dir/ours"
expect 1 /project "$dir/theirs" "$dir/ours"
expect 0 /proj "$dir/ours"
exit $fail
