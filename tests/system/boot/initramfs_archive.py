#!/usr/bin/env python3
"""The archive writer of the built-in initial file system: a good list gives a padded "newc"
archive that ends with the trailer; a list with a node kind other than c or b, or with a
number that does not fit into a header field, is refused instead of written wrong."""
import argparse
import os
import subprocess
import sys
import tempfile


def run(tool, text, workdir):
	lst = os.path.join(workdir, "list")
	out = os.path.join(workdir, "out.cpio")
	with open(lst, "w") as f:
		f.write(text)
	if os.path.exists(out):
		os.remove(out)
	result = subprocess.run([sys.executable, tool, "--output", out, lst], capture_output=True)
	data = open(out, "rb").read() if os.path.exists(out) else None
	return result.returncode, data


def main():
	ap = argparse.ArgumentParser()
	ap.add_argument("--tool", required=True)
	args = ap.parse_args()
	failures = []
	with tempfile.TemporaryDirectory() as workdir:
		code, data = run(args.tool, "dir dev 0755 0 0\nnod dev/console 0600 0 0 c 5 1\n", workdir)
		if code != 0 or not data or len(data) % 512 or b"TRAILER!!!\0" not in data:
			failures.append("a good list is not written as a padded archive")
		elif not data.startswith(b"070701"):
			failures.append("the archive does not start with the newc magic")
		for bad in ("nod dev/x 0600 0 0 cb 1 2\n", "dir d 0755 -1 0\n",
			    "nod dev/y 0600 0 0 c 5 4294967296\n"):
			code, data = run(args.tool, bad, workdir)
			if code == 0:
				failures.append(f"accepted {bad.strip()!r}")
	for f in failures:
		print("FAIL:", f)
	return 1 if failures else 0


if __name__ == "__main__":
	sys.exit(main())
