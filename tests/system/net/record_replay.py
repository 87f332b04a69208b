#!/usr/bin/env python3
"""A live run repeats from its recording: the bare-metal echo on eth0 with a scripted peer on
a socket pair, unpaced, fed frames, a receive fault on the control channel and console keys
at moments the host's scheduling decides. Replayed from its --record file, the run prints the
same console text, writes the same capture bytes, executes the same number of instructions
and ends with the same status; a replay whose options differ from the recorded run's is
refused. A kernel booted from a copy of the flash image, with a command typed on its console,
replays from the recorded flash contents although the live run wrote to the flash file, and
the replay leaves that file alone. Needs no root: the rig makes no namespace for a
socket-pair peer."""
import argparse
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import rig  # noqa: E402
from verdicts import Failures  # noqa: E402

BOARD_MAC = bytes.fromhex("02005e100001")
PEER_MAC = bytes.fromhex(rig.HOST_MACS["eth0"].replace(":", ""))
TYPE = rig.LOCAL_EXPERIMENTAL_ETHERTYPE.to_bytes(2, "big")
FRAMES = 8


def frame(payload):
	return BOARD_MAC + PEER_MAC + TYPE + payload.ljust(46, b".")


def instructions(stderr):
	m = re.search(r"^instructions (\d+)$", stderr, re.M)
	return int(m.group(1)) if m else None


def flash_run(f, board, image):
	"""The kernel from the flash: the live run types a command and writes the flash file."""
	with rig.Rig(board, "record_replay_flash") as r:
		flash = r.path("flash.bin")
		shutil.copyfile(image, flash)
		command = [board, "--flash", flash, "--boot-flash", "--max-instructions", "400000000",
			"--stats"]
		live = rig.host_speed.run([*command, "--record", r.path("board.rec")], 120,
			input=b"ls /\n", capture_output=True)
		with open(flash, "rb") as x:
			after = hashlib.sha256(x.read()).digest()
		replay = rig.host_speed.run([*command, "--replay", r.path("board.rec")], 120,
			stdin=subprocess.DEVNULL, capture_output=True)
		with open(flash, "rb") as x:
			untouched = hashlib.sha256(x.read()).digest() == after
		ok = [f.check(b"tests" in live.stdout, "the typed ls did not run on the live board"),
			f.check(replay.stdout == live.stdout and replay.returncode == live.returncode,
				"the flash-booted replay printed other text or ended otherwise"),
			f.check(instructions(replay.stderr.decode()) == instructions(live.stderr.decode()),
				"the flash-booted replay ran another number of instructions"),
			f.check(untouched, "the replay wrote to the flash file")]
		r.verdict(all(ok))


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--echo", required=True, help="the bare-metal echo program")
	parser.add_argument("--flash-image", required=True)
	args = parser.parse_args()
	f = Failures()
	flash_run(f, args.board, args.flash_image)
	with rig.Rig(args.board, "record_replay") as r:
		peer = r.fd_peer("eth0")
		board = r.start(["--elf", args.echo, "--stats", "--max-instructions", "40000000000"])
		board.expect(r"^echo: ready$", 30)
		echoed = 0
		for n in range(FRAMES):
			time.sleep(random.uniform(0, 0.03))
			if n == 3:
				board.control("eth0 rx-fault 0x0002")
			if n in (2, 5):
				board.type(f"k{n}")
			peer.send(frame(b"frame %d" % n))
			echoed += peer.recv(rig.host_speed.seconds(10)) is not None if n != 3 else 0
		peer.send(frame(b"quit"))
		status = board.wait(60)
		live_err = board.stderr()
		f.check(status == 0, f"live board status {status}: {live_err}")
		f.check(echoed == FRAMES - 1, f"{echoed} echoes came back, not {FRAMES - 1}")
		f.check(re.search(r"^echo: rx status 00400302$", board.text, re.M),
			f"the fault did not reach the program:\n{board.text}")
		f.check(board.text.count("echo: key ") == 4, f"the keys did not arrive:\n{board.text}")

		replay = rig.host_speed.run(r.replay_command("--eth0-capture", r.path("replay.pcap")),
			120, stdin=subprocess.DEVNULL, capture_output=True)
		out = replay.stdout.decode("latin-1").replace("\r", "")
		err = replay.stderr.decode("latin-1")
		f.check(replay.returncode == status, f"replay status {replay.returncode}: {err}")
		f.check(out == board.text, f"the replay printed other text:\n{out}\n--- live:\n{board.text}")
		with open(r.path("eth0.pcap"), "rb") as a, open(r.path("replay.pcap"), "rb") as b:
			live_pcap, replay_pcap = a.read(), b.read()
		f.check(len(live_pcap) > 24 and live_pcap == replay_pcap,
			f"the captures differ ({len(live_pcap)} and {len(replay_pcap)} bytes)")
		f.check(instructions(err) is not None and instructions(err) == instructions(live_err),
			f"instructions: live {instructions(live_err)}, replay {instructions(err)}")
		f.check("replay:" not in err, f"the replay reports trouble: {err}")

		other = rig.host_speed.run(r.replay_command("--ram", "32"), 60,
			stdin=subprocess.DEVNULL, capture_output=True)
		f.check(other.returncode == 64 and b"differs from the recorded one" in other.stderr,
			f"a replay with another RAM size ran: {other.returncode} {other.stderr[-300:]}")
		r.verdict(f.count == 0)
	return 1 if f.count else 0


if __name__ == "__main__":
	sys.exit(main())
