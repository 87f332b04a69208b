#!/usr/bin/python3
"""Boots the LED program (vemlo-leds.elf) with the board's pins traced and checks, in the
board's time (the instruction count at the end of each trace line), what the LEDs did on
GPIO lines 0-2: line 0 followed the levels written, line 1 blinked 100 ms on and 400 ms off
under the timer trigger, line 2 went high under default-on and low again at level 0, then,
under the netdev trigger on eth0 (its cable a socket pair), lit with the link, went dark
for one 50 ms interval after each of the 20 frames sent 200 ms apart, and dark with eth0
down."""
import argparse
import os
import re
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
import rig  # noqa: E402

CPU_HZ = 200_000_000		# the board's default clock step: 200 MHz, one instruction a cycle
TICK = CPU_HZ // 100		# the kernel's tick: a timer may fire up to one tick late


def transitions(board_err, line):
	pattern = re.compile(rf"^gpio: line {line} drives (high|low) at (\d+)$")
	found = []
	for text in board_err.splitlines():
		m = pattern.match(text)
		if m:
			found.append((m.group(1), int(m.group(2))))
	return found


def check_blink(changes, on_ms, off_ms, failures):
	# Drop the first change (the line made an output, low) and the first blink edge: the
	# trigger starts blinking at its default delays one tick after it is attached, so when
	# a tick falls between attaching it and writing the delays, the writes restart a blink
	# already under way and cut its first period short. Keep the blinking ones after.
	blink = changes[2:-1]
	if len(blink) < 8:
		failures.append(f"line 1 changed only {len(blink)} times while blinking")
		return
	for (level, at), (_, later) in zip(blink, blink[1:]):
		want = (on_ms if level == "high" else off_ms) * CPU_HZ // 1000
		if abs((later - at) - want) > TICK:
			failures.append(f"line 1 stayed {level} for {later - at} instructions, "
					f"not {want}")


def check_netdev(changes, failures, frames):
	"""Line 2 after default-on (low, high, low): high with the link, a dark interval per
	frame (the 20 sent, and IPv6's own, which leave at random delays after the link comes
	up; frames closer than the interval share one), low with eth0 down."""
	netdev = changes[3:]
	levels = [level for level, _ in netdev]
	if len(netdev) < 4 or levels[0] != "high" or levels[-1] != "low":
		failures.append(f"under netdev line 2 went {levels}")
		return
	blinks = netdev[1:-1]
	dark = [(at, later) for (level, at), (_, later) in zip(blinks, blinks[1:]) if level == "low"]
	if len(dark) < 18 or len(dark) > frames:
		failures.append(f"line 2 went dark {len(dark)} times for 20 frames sent "
				f"({frames} on the wire)")
	interval = 50 * CPU_HZ // 1000
	for at, later in dark:
		if abs((later - at) - interval) > TICK:
			failures.append(f"line 2 stayed dark for {later - at} instructions, not {interval}")


def main():
	ap = argparse.ArgumentParser()
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True)
	args = ap.parse_args()
	cable, peer = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)
	capture = tempfile.NamedTemporaryFile(suffix=".pcap")
	rig.host_speed.use(args.board)
	run = rig.host_speed.run([args.board, "--elf", args.kernel, "--gpio-trace",
			      "--eth0", f"fd:{cable.fileno()}", "--eth0-capture", capture.name,
			      "--max-instructions", "4000000000"], 250,
			     stdin=subprocess.DEVNULL, capture_output=True, text=True,
			     pass_fds=[cable.fileno()])
	cable.close()
	peer.close()
	failures = []
	if "leds: 0 failed" not in run.stdout:
		failures.append("the program did not report 0 failed cases")
	levels = [level for level, _ in transitions(run.stderr, 0)]
	if levels != ["low", "high", "low", "high"]:
		failures.append(f"line 0 went {levels}, not low, high, low, high")
	check_blink(transitions(run.stderr, 1), 100, 400, failures)
	line2 = transitions(run.stderr, 2)
	levels = [level for level, _ in line2[:3]]
	if levels != ["low", "high", "low"]:
		failures.append(f"line 2 went {levels}, not low, high, low")
	check_netdev(line2, failures, len(rig.read_pcap(capture.name)))
	if failures:
		print("\n".join(failures))
		print("--- console\n" + run.stdout + "--- board\n" + run.stderr)
		sys.exit(1)


if __name__ == "__main__":
	main()
