# shellcheck shell=sh
# Ends the process group numbered $1 on a target, run by its /bin/sh -c. SIGTERM comes first,
# which lets a package manager finish or undo what it holds, and SIGKILL to what is left of the
# group two seconds later. A group that is gone is no failure. Whole-line comments are left out of
# the program.
process_group=$1
kill -s TERM -- -"$process_group" 2>/dev/null || exit 0
# Whether the group has ended, every tenth of a second.
tenths=0
while [ "$tenths" -lt 20 ]; do
  sleep 0.1; kill -s 0 -- -"$process_group" 2>/dev/null || exit 0
  tenths=$((tenths + 1))
done
kill -s KILL -- -"$process_group" 2>/dev/null; exit 0
