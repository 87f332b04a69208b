#!/usr/bin/env python3
"""Services of subsystems that are not built yet are referenced weakly: the reference stays
null until the owner's definition is linked in. A definition whose signature differs from the
declaration has another mangled name and leaves the reference null without any error. This
check fails when a weakly referenced name is also defined in the image under another
signature."""
import argparse
import subprocess
import sys


def symbols(nm, image):
	out = subprocess.run([nm, "-C", image], check=True, capture_output=True, text=True).stdout
	weak, defined = {}, {}
	for line in out.splitlines():
		parts = line.split(None, 2)
		if len(parts) == 2 and parts[0] == "w":
			kind, name = parts
		elif len(parts) == 3 and parts[1] in "TtDdBbRrWV":
			kind, name = parts[1], parts[2]
		else:
			continue
		base = name.split("(", 1)[0]
		(weak if kind == "w" else defined).setdefault(base, set()).add(name)
	return weak, defined


def main():
	ap = argparse.ArgumentParser()
	ap.add_argument("--nm", required=True)
	ap.add_argument("images", nargs="+")
	args = ap.parse_args()
	failures = []
	for image in args.images:
		weak, defined = symbols(args.nm, image)
		for base, names in sorted(weak.items()):
			for other in sorted(defined.get(base, ())):
				failures.append(f"{image}: {sorted(names)[0]} is referenced weakly, but the "
					f"image defines {other}")
	if failures:
		print("\n".join(failures))
		return 1
	return 0


if __name__ == "__main__":
	sys.exit(main())
