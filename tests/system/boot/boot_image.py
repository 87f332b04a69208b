#!/usr/bin/env python3
"""Boots a program on the board the way the boot loader does: from a legacy image that
mkimage made of the program's raw bytes. With --corrupt, one data byte of the image is
flipped first and the board must refuse it: a non-zero status and a one-line message that
names the CRC."""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import host_speed  # noqa: E402

TIMEOUT_SECONDS = 60
INSTRUCTION_LIMIT = 10_000_000


def elf_load_and_entry(path):
	"""Lowest PT_LOAD address and the entry point of a little-endian ELF32 file."""
	with open(path, "rb") as f:
		data = f.read()
	if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
		raise SystemExit(f"{path}: not a little-endian ELF32 file")
	entry, phoff = struct.unpack_from("<II", data, 24)
	phentsize, phnum = struct.unpack_from("<HH", data, 42)
	loads = []
	for i in range(phnum):
		p_type, _, p_vaddr, _, p_filesz = struct.unpack_from("<IIIII", data, phoff + i * phentsize)
		if p_type == 1 and p_filesz:
			loads.append(p_vaddr)
	return min(loads), entry


def make_image(args, workdir):
	load, entry = elf_load_and_entry(args.elf)
	raw = os.path.join(workdir, "program.bin")
	image = os.path.join(workdir, "program.img")
	subprocess.run([args.objcopy, "-O", "binary", args.elf, raw], check=True)
	subprocess.run([args.mkimage, "-A", "mips", "-O", "u-boot", "-T", "standalone", "-C", "none",
		"-a", f"0x{load:08x}", "-e", f"0x{entry:08x}", "-n", "hello", "-d", raw, image],
		check=True, stdout=subprocess.DEVNULL)
	return image


def flip_data_byte(image):
	with open(image, "r+b") as f:
		data = bytearray(f.read())
		header = 64
		middle = header + (len(data) - header) // 2
		data[middle] ^= 0x5a
		f.seek(0)
		f.write(data)


def boot(args, image):
	try:
		p = host_speed.run([args.board, "--image", image,
			"--max-instructions", str(INSTRUCTION_LIMIT)], TIMEOUT_SECONDS,
			stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace")
	except subprocess.TimeoutExpired:
		raise SystemExit(f"the board did not finish within {TIMEOUT_SECONDS} s of an idle "
			"host's time")
	return p.returncode, p.stdout, p.stderr


def expect_greeting(status, stdout, stderr):
	if "Hello from the board" not in stdout or status != 0:
		print(f"expected the greeting and status 0, got status {status}")
		print(f"stdout: {stdout!r}\nstderr: {stderr!r}")
		return 1
	return 0


def expect_refusal(status, stdout, stderr):
	lines = [l for l in (stdout + stderr).splitlines() if "CRC" in l]
	if status == 0 or not lines or "Hello" in stdout:
		print(f"expected a refusal naming the CRC and a non-zero status, got status {status}")
		print(f"stdout: {stdout!r}\nstderr: {stderr!r}")
		return 1
	print(f"refused: {lines[0]}")
	return 0


def main():
	parser = argparse.ArgumentParser(description=__doc__)
	parser.add_argument("--board", required=True)
	parser.add_argument("--elf", required=True)
	parser.add_argument("--objcopy", required=True)
	parser.add_argument("--mkimage", required=True)
	parser.add_argument("--corrupt", action="store_true")
	args = parser.parse_args()
	host_speed.use(args.board)
	with tempfile.TemporaryDirectory() as workdir:
		image = make_image(args, workdir)
		if args.corrupt:
			flip_data_byte(image)
			return expect_refusal(*boot(args, image))
		return expect_greeting(*boot(args, image))


if __name__ == "__main__":
	sys.exit(main())
