#!/usr/bin/env python3
"""Boots the kernel with station addresses in the boot loader's area of the flash and judges
the two controllers' probe lines: the first with its flash address, the second, whose flash
address is all zeros, with a random locally administered one announced before it."""
import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import host_speed  # noqa: E402

FLASH_SIZE = 0x800000
MAC_OFFSETS = (0x20404, 0x205ac)
TIME_STAMP = re.compile(r"^\[ *\d+\.\d{6}\] ", re.M)
PROBE = re.compile(r"^tulip_platform \(Infineon ADM8668\) at MMIO (0x[0-9a-f]+) "
	r"([0-9a-f]{2}(?::[0-9a-f]{2}){5}), IRQ (\d+)$", re.M)


def main():
	ap = argparse.ArgumentParser()
	ap.add_argument("--board", required=True)
	ap.add_argument("--kernel", required=True)
	args = ap.parse_args()
	host_speed.use(args.board)
	flash = bytearray(b"\xff" * FLASH_SIZE)
	for offset, mac in zip(MAC_OFFSETS, (bytes([0x00, 0x11, 0x22, 0x33, 0x44, 0x55]), bytes(6))):
		flash[offset:offset + 6] = mac
	with tempfile.TemporaryDirectory() as workdir:
		path = os.path.join(workdir, "flash.bin")
		with open(path, "wb") as f:
			f.write(flash)
		run = host_speed.run([args.board, "--elf", args.kernel, "--flash", path,
			"--max-instructions", "150000000"], 120, stdin=subprocess.DEVNULL,
			capture_output=True)
	out = TIME_STAMP.sub("", run.stdout.decode("latin-1").replace("\r\n", "\n"))
	failures = []
	if run.returncode != 0:
		failures.append(f"the board ended with status {run.returncode}")
	probes = PROBE.findall(out)
	if len(probes) != 2:
		failures.append(f"{len(probes)} probe lines, not 2")
	else:
		(base0, mac0, irq0), (base1, mac1, irq1) = probes
		if (base0, mac0, irq0) != ("0x11a00000", "00:11:22:33:44:55", "7"):
			failures.append(f"eth0 probed as {base0} {mac0} IRQ {irq0}")
		first = int(mac1[:2], 16)
		if (base1, irq1) != ("0x11600000", "8") or first & 1 or not first & 2:
			failures.append(f"eth1 probed as {base1} {mac1} IRQ {irq1}: not a random "
				"locally administered unicast address on IRQ 8")
	if out.count("generating random ethernet MAC\n") != 1 or \
			not re.search(r"^generating random ethernet MAC\ntulip_platform [^\n]*0x11600000",
				out, re.M):
		failures.append("no single random-address line before eth1's probe line")
	for f in failures:
		print(f, file=sys.stderr)
	if failures:
		print(out, file=sys.stderr)
		return 1
	return 0


if __name__ == "__main__":
	sys.exit(main())
