#!/usr/bin/env python3
"""No folder of the tree holds more than 30 files: past that, a folder is grouped into
subfolders by mechanism, so that a path still says what a file is about. Counts the files
git tracks (or, outside a checkout, every file but the build's) folder by folder; with
--planted, first checks that a folder of 31 files is caught."""
import argparse
import collections
import os
import subprocess
import sys
import tempfile

LIMIT = 30


def tracked_files(top):
	try:
		out = subprocess.run(["git", "-C", top, "ls-files", "-z"], check=True,
			capture_output=True).stdout
		return [p for p in out.decode().split("\0") if p]
	except (OSError, subprocess.CalledProcessError):
		files = []
		for dirpath, dirnames, filenames in os.walk(top):
			dirnames[:] = [d for d in dirnames if d not in (".git", "build")]
			rel = os.path.relpath(dirpath, top)
			files += [os.path.normpath(os.path.join(rel, f)) for f in filenames]
		return files


def crowded(top):
	counts = collections.Counter(os.path.dirname(p) or "." for p in tracked_files(top))
	return sorted((n, d) for d, n in counts.items() if n > LIMIT)


def main():
	ap = argparse.ArgumentParser()
	ap.add_argument("top")
	ap.add_argument("--planted", action="store_true")
	args = ap.parse_args()
	if args.planted:
		with tempfile.TemporaryDirectory() as tmp:
			os.makedirs(os.path.join(tmp, "full"))
			for i in range(LIMIT + 1):
				open(os.path.join(tmp, "full", f"{i}.cpp"), "w").close()
			if crowded(tmp) != [(LIMIT + 1, "full")]:
				print("a planted folder of 31 files was not caught")
				return 1
	rows = crowded(args.top)
	for n, d in rows:
		print(f"{d}: {n} files (at most {LIMIT}; group them into subfolders by mechanism)")
	return 1 if rows else 0


if __name__ == "__main__":
	sys.exit(main())
