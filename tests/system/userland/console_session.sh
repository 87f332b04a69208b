#!/bin/sh
# Types a scripted session on the board's console line, where klibc's interactive shell
# reads it, and checks the answers. The typed bytes come from a file, not a pipe, so every
# byte is there at the first input poll and a run repeats exactly; the UART takes them at
# line rate whatever the shell is doing, so they arrive while it boots and sleeps.
#   console_session.sh BOARD ELF CASE
# Each case gives the typed bytes and the patterns (grep -E) the console must show; the
# terminal echoes type-ahead as it arrives, so an answer may follow an echoed command.
set -eu
board=$1 elf=$2 case=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
typed=$work/typed out=$work/out

case $case in
interrupt_reaches_the_foreground_job)
	# The shell runs on the console line, its controlling terminal: Ctrl-C kills the sleep
	# with SIGINT (status 130) long before it runs out and throws away the unread input. The
	# blanks (87 ms at the line rate) let the shell read "sleep 2" before the ^C comes.
	printf 'sleep 2\necho lost-$((1))%1000s\003echo back-$?\nexit\n' '' >"$typed"
	set -- '\^C' 'back-130$' '\[ +[01]\.[0-9]+\] reboot: '
	absent='lost-1|back-0'
	;;
interrupt_stops_a_busy_job)
	# A job that never sleeps, as a user's first mistake: Ctrl-C ends it all the same.
	printf 'cat /dev/zero > /dev/null\n%1000s\003echo back-$?\nexit\n' '' >"$typed"
	set -- 'back-130$'
	absent='back-0'
	;;
quit_reaches_the_foreground_job)
	# Ctrl-\ sends SIGQUIT (status 131); the interactive shell itself ignores it.
	printf 'sleep 2\n%1000s\034echo quit-$?\nexit\n' '' >"$typed"
	set -- 'quit-131$' '\[ +[01]\.[0-9]+\] reboot: '
	absent='quit-0'
	;;
suspend_leaves_the_console_alive)
	# klibc's shell has no job control: Ctrl-Z would stop it with its job for good, so the
	# shell runs with SIGTSTP ignored and the sleep just runs out.
	printf 'sleep 1\n%1000s\032echo after-$?\nexit\n' '' >"$typed"
	set -- 'after-0$'
	absent='after-1[0-9][0-9]'
	;;
flood_while_the_reader_sleeps)
	# About 4000 bytes typed while the shell sleeps, under the 4096-byte input buffer: 36
	# lines, each adding the length of its 90-character word; one lost byte changes the sum.
	{
		printf 'sleep 2\n'
		i=0
		while [ $i -lt 36 ]; do
			printf 'x=%090d; n=$((n+${#x}))\n' 0
			i=$((i + 1))
		done
		printf 'echo total-$((n))\nexit\n'
	} >"$typed"
	set -- '^(# )*total-3240$'
	absent='(^|# )sh: '
	;;
*)
	echo "console_session.sh: no case '$case'" >&2
	exit 2
	;;
esac

"$board" --elf "$elf" --max-instructions 2000000000 <"$typed" >"$work/raw" 2>&1 || {
	echo "the board failed:"; tail -20 "$work/raw"; exit 1; }
tr -d '\r' <"$work/raw" >"$out"	# the terminal ends its lines with CR LF
status=0
for pattern in "$@" 'reboot: Restarting system'; do
	grep -qE "$pattern" "$out" || { echo "missing: $pattern"; status=1; }
done
if grep -E "$absent|Oops|Kernel panic|WARNING" "$out"; then
	echo "unexpected lines above"
	status=1
fi
[ $status = 0 ] || tail -c 3000 "$out"
exit $status
