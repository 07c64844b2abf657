# shellcheck shell=sh
# The session shell (session_protocol.h), run by the target's /bin/sh -c. Its whole-line comments
# are left out of the program, so none of them is sent to a target.
#
# The frames come in on descriptor 3; the shell's own standard input is the null device, so
# nothing a command does reaches the frames.
exec 3<&0 </dev/null
# The programs the session needs beside the shell's own commands.
for program in head setsid cat; do
  command -v "$program" >/dev/null 2>&1 || { echo "$program: not found" >&2; exit 127; }
done
# Runs a command with input, under /bin/sh -c, behind the head that reads exactly the input's
# length; what the command leaves unread is drained, so the next frame starts where it should.
# The command line comes through the environment, which only its owner can read, rather than as
# an argument that every user of the host sees, and leaves the environment before the command
# runs.
# shellcheck disable=SC2016 # expanded by the shell that runs this text, not here
command_with_input='head -c "$QEL_LENGTH" <&3 | { exec 3<&-; (command_line=$QEL_COMMAND; unset QEL_COMMAND QEL_LENGTH
exec 2>&4 4>&-; eval "exec $command_line"); status=$?; cat >/dev/null; exit $status; }'
newline='
'
echo qel-session-ready
# A frame: the marker, the input's length or "-", the number of lines of the command line, the
# command line, and the input.
while IFS= read -r marker <&3 && IFS= read -r input_length <&3 &&
  IFS= read -r lines_left <&3 && IFS= read -r command_line <&3; do
  while [ "$lines_left" -gt 1 ] && IFS= read -r line <&3; do
    command_line=$command_line$newline$line
    lines_left=$((lines_left - 1))
  done
  # setsid, which the background job itself runs, makes the job's process id the number of a
  # process group of its own that holds the command and whatever it starts. A command without
  # input is the job, and gets the null device as its input. The shells around a command write
  # to the null device, so that their notes on a command a signal ended ("Killed") stay out of
  # its standard error; the command takes the real one from descriptor 4.
  if [ "$input_length" = - ]; then
    (exec 3<&- 2>&4 4>&-; eval "exec setsid $command_line") 4>&2 2>/dev/null &
  else
    QEL_COMMAND=$command_line QEL_LENGTH=$input_length setsid /bin/sh -c "$command_with_input" \
      4>&2 2>/dev/null &
  fi
  process_group=$!
  printf '%s %s\n' "$marker" "$process_group" >&2
  wait "$process_group" 2>/dev/null; status=$?
  # Nothing the command started in the background writes after the end markers.
  kill -s KILL -- "-$process_group" 2>/dev/null
  printf '\n%s %s\n' "$marker" "$status"
  printf '\n%s\n' "$marker" >&2
done
