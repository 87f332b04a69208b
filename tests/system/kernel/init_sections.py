#!/usr/bin/env python3
"""The boot-only code is handed back once start-up is over, so nothing that runs later may
live there. The linker folds identical functions into one copy; were a function of the
ordinary text folded into its twin in .init.text, its callers would jump into freed memory
after start-up. The first check fails when the image holds, inside the boot-only region, a
function name that no object defines in .init.text.

The second (--references) fails when code or data outside the boot-only sections calls or
points at boot-only code, apart from the few places that run only before the hand-back:
such a reference would jump into freed memory once start-up is over. It also catches a
boot-only function that the compiler stops inlining into an ordinary caller."""
import argparse
import os
import re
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


# Ordinary code and data that may reach boot-only code, because they run only before the
# hand-back: the entry, the first process up to the hand-back, the test image's start, the
# resource allocator's path for the time before the slab allocator, the initial file
# system's state table and IPv6's start-up steps.
BEFORE_HAND_BACK = (
	("head.S.obj", ".text"),
	("first_threads.cpp.obj", ".text._ZN6kernel12_GLOBAL__N_118first_process_mainEPv"),
	("main.cpp.obj", ".text._ZN6kernel15boot_suites_runEv"),
	("tree.cpp.obj", ".text._ZN6kernel14resource_allocEv"),
	("initramfs_cpio.cpp.obj", ".rodata._ZN6kernel12_GLOBAL__N_113state_actionsE"),
	("af_inet6.cpp.obj", ".rodata._ZN6kernel12_GLOBAL__N_111start_stepsE"),
)
BOOT_ONLY = (".init.", ".initcall", ".kernel_tests", ".kernel_benchmarks")
NOT_LOADED = (".debug", ".pdr", ".eh_frame", ".comment", ".note", ".llvm", ".MIPS")


def references_to_boot_only_code(objdump, objects, linked):
	"""(object, section, symbol) of each reference from a loaded section outside the
	boot-only sections to a function in .init.text; a section named after a symbol counts
	only when the image kept that symbol (linked)."""
	out = subprocess.run([objdump, "-t", "-r", *objects], check=True, capture_output=True,
		text=True).stdout
	per_object, current, section = {}, None, None
	for line in out.splitlines():
		if line.endswith(("file format elf32-tradlittlemips", "file format elf32-mips")):
			current = per_object.setdefault(line.split(":")[0],
				{"boot": set(), "defined": set(), "refs": []})
		elif current is None:
			continue
		elif line.startswith("RELOCATION RECORDS FOR ["):
			section = line[len("RELOCATION RECORDS FOR ["):-2]
		elif "\t" in line:
			where, _, what = line.partition("\t")
			where, what = where.split(), what.split()
			if len(where) >= 3 and "F" in where[1:-1] and what:
				current["defined"].add(what[-1])
				if where[-1] == ".init.text":
					current["boot"].add(what[-1])
		else:
			parts = line.split()
			if len(parts) == 3 and parts[1].startswith("R_MIPS_") and section:
				current["refs"].append((section, parts[2].split("+")[0]))
	boot_globals = set().union(*(o["boot"] for o in per_object.values()))
	found = []
	for path, o in per_object.items():
		for section, symbol in o["refs"]:
			if section.startswith(BOOT_ONLY + NOT_LOADED):
				continue
			# A name this object defines is its own, whatever other objects hold.
			own = symbol in o["defined"]
			if symbol != ".init.text" and not (symbol in o["boot"] if own else
					symbol in boot_globals):
				continue
			if (os.path.basename(path), section) in BEFORE_HAND_BACK:
				continue
			owner = re.match(r"\.(?:text|rodata|data\.rel\.ro|data|sdata|bss|sbss)\.(.+)",
				section)
			if owner and owner.group(1) not in linked:
				continue
			found.append((path, section, symbol))
	return sorted(set(found))


def image_objects(nm, image):
	"""Names of the image's data symbols."""
	out = subprocess.run([nm, image], check=True, capture_output=True, text=True).stdout
	return {parts[2] for parts in (line.split() for line in out.splitlines())
		if len(parts) == 3 and parts[1] in "rRdDbB"}


def main():
	ap = argparse.ArgumentParser()
	ap.add_argument("--nm", required=True)
	ap.add_argument("--objdump", required=True)
	ap.add_argument("--objects", required=True, help="the folder of the image's objects")
	ap.add_argument("--references", action="store_true",
		help="check references into the boot-only code instead of folded functions")
	ap.add_argument("image")
	args = ap.parse_args()
	objects = [os.path.join(d, f) for d, _, files in os.walk(args.objects) for f in files
		if f.endswith((".obj", ".o"))]
	if args.references:
		code, _, _ = image_functions(args.nm, args.image)
		linked = {name for _, name in code} | image_objects(args.nm, args.image)
		found = references_to_boot_only_code(args.objdump, objects, linked)
		if not any(o.endswith("head.S.obj") for o in objects):
			sys.exit("the entry's object is missing: the object folder is wrong")
		for path, section, symbol in found:
			print(f"{os.path.relpath(path, args.objects)}: {section} refers to boot-only {symbol}")
		return 1 if found else 0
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
