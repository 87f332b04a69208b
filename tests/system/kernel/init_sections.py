#!/usr/bin/env python3
"""The boot-only code is handed back once start-up is over, so nothing that runs later may
live there. The linker folds identical functions into one copy; were a function of the
ordinary text folded into its twin in .init.text, its callers would jump into freed memory
after start-up. This check fails when the image holds, inside the boot-only region, a
function name that no object defines in .init.text."""
import argparse
import os
import subprocess
import sys


def object_functions(objdump, objects):
	"""Names of the functions the objects define in .init.text, and in any other section."""
	boot_only, ordinary = set(), set()
	out = subprocess.run([objdump, "-t", *objects], check=True, capture_output=True,
		text=True).stdout
	for line in out.splitlines():
		# "address flags section<TAB>size [visibility] name"
		where, _, what = line.partition("\t")
		where, what = where.split(), what.split()
		if len(where) >= 3 and "F" in where[1:-1] and what:
			(boot_only if where[-1] == ".init.text" else ordinary).add(what[-1])
	return boot_only, ordinary


def image_functions(nm, image):
	"""(address, name) of the image's code symbols, and the boot-only region's bounds."""
	out = subprocess.run([nm, image], check=True, capture_output=True, text=True).stdout
	code, bounds = [], {}
	for line in out.splitlines():
		parts = line.split()
		if len(parts) != 3:
			continue
		address, kind, name = int(parts[0], 16), parts[1], parts[2]
		if name in ("__init_begin", "__init_end"):
			bounds[name] = address
		elif kind in "tT":
			code.append((address, name))
	return code, bounds["__init_begin"], bounds["__init_end"]


def main():
	ap = argparse.ArgumentParser()
	ap.add_argument("--nm", required=True)
	ap.add_argument("--objdump", required=True)
	ap.add_argument("--objects", required=True, help="the folder of the image's objects")
	ap.add_argument("image")
	args = ap.parse_args()
	objects = [os.path.join(d, f) for d, _, files in os.walk(args.objects) for f in files
		if f.endswith((".obj", ".o"))]
	boot_only, ordinary = object_functions(args.objdump, objects)
	if not boot_only or not ordinary:
		sys.exit("no object defines boot-only and ordinary code: the object folder is wrong")
	code, begin, end = image_functions(args.nm, args.image)
	# Names no object defines (the link script's labels) are left alone; a local name
	# defined in both kinds of section is taken to be the boot-only one.
	stray = sorted({name for address, name in code if begin <= address < end
		and name in ordinary and name not in boot_only})
	if stray:
		print("functions of the ordinary text placed in the boot-only region:")
		for name in stray:
			print(f"  {name}")
		return 1
	return 0


if __name__ == "__main__":
	sys.exit(main())
