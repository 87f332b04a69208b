#!/usr/bin/env python3
"""A weak reference hides a dependency: the call compiles whether or not its owner is built,
and a missing owner shows only as a null at run time. So the kernel names its dependencies
through headers, and a subsystem that is not built yet has one strong stub file that says
what "absent" means. Weak symbols are kept only where the linker or the architecture needs
them: the allow-list below names each one with its reason. This check fails on any other.

  weak_allow_list.py ROOT           check the tree below ROOT
  weak_allow_list.py --planted      check a planted violation, expecting the check to fail
"""
import os
import re
import subprocess
import sys
import tempfile

# (path, name): why the symbol may stay weak.
ALLOWED = {
	('drivers/base/kernel_sysfs.cpp', '__start_notes'):
		'the linker defines it only when some object has a notes section',
	('drivers/base/kernel_sysfs.cpp', '__stop_notes'):
		'the linker defines it only when some object has a notes section',
	('lib/vsprintf_pointer.cpp', '__start_pointer_formats'):
		'the linker defines it only when some object has a pointer_formats section',
	('lib/vsprintf_pointer.cpp', '__stop_pointer_formats'):
		'the linker defines it only when some object has a pointer_formats section',
	('lib/vsprintf_pointer.cpp', '__start_pointer_policies'):
		'the linker defines it only when some object has a pointer_policies section',
	('lib/vsprintf_pointer.cpp', '__stop_pointer_policies'):
		'the linker defines it only when some object has a pointer_policies section',
	('init/main.cpp', 'ktest_main'):
		'the test image links the same objects as the real one, plus the test runner',
	('init/main.cpp', 'kbench_main'):
		'the test image links the same objects as the real one, plus the benchmark runner',
}

SOURCE_DIRS = ('arch', 'block', 'crypto', 'drivers', 'fs', 'include', 'init', 'ipc', 'kernel',
	'lib', 'mm', 'net', 'security', 'usr')
# Spelled in parts so that this file holds no weak declaration of its own.
WEAK = re.compile(r'\[\[\s*gnu::' r'weak\b|__attribute__\s*\(\(\s*' r'weak\b|^\s*\.' r'weak\s', re.M)
NAME = re.compile(r'([A-Za-z_][A-Za-z0-9_]*)\s*(?:\(|\[|=|;)')


def without_comments(text):
	"""The text with comments blanked out, line numbers kept: the rule is quoted in prose."""
	text = re.sub(r'/\*.*?\*/', lambda m: '\n' * m.group(0).count('\n'), text, flags=re.S)
	return re.sub(r'//[^\n]*', '', text)


def weak_sites(root):
	for top in SOURCE_DIRS:
		for dirpath, _, names in os.walk(os.path.join(root, top)):
			for name in sorted(names):
				if not name.endswith(('.cpp', '.h', '.S', '.c')):
					continue
				path = os.path.join(dirpath, name)
				text = without_comments(open(path, encoding='utf-8', errors='replace').read())
				for m in WEAK.finditer(text):
					line = text.count('\n', 0, m.start()) + 1
					rest = text[m.end():m.end() + 300]
					if m.group(0).lstrip().startswith('.weak'):
						sym = rest.split()[0] if rest.split() else '?'
					else:
						found = NAME.search(rest.split(';')[0] + ';')
						sym = found.group(1) if found else '?'
					yield os.path.relpath(path, root), line, sym


def check(root):
	bad = [f"{p}:{line}: {sym} is weak; include its owner's header instead, or give an absent "
		f"subsystem a stub file" for p, line, sym in weak_sites(root)
		if (p, sym) not in ALLOWED]
	print("\n".join(bad) if bad else "only the allow-listed weak symbols")
	return 1 if bad else 0


def planted():
	with tempfile.TemporaryDirectory() as root:
		os.makedirs(os.path.join(root, 'kernel'))
		with open(os.path.join(root, 'kernel', 'planted.cpp'), 'w') as f:
			# Spelled in two parts, so that this file holds no weak declaration itself.
			f.write('namespace kernel {\n[[gnu::' + 'weak]] void mutex_lock(struct mutex *lock);\n}\n')
		out = subprocess.run([sys.executable, __file__, root], capture_output=True, text=True)
		caught = out.returncode != 0 and 'kernel/planted.cpp:2: mutex_lock' in out.stdout
		print(out.stdout.strip())
		return 0 if caught else 1


if __name__ == '__main__':
	sys.exit(planted() if sys.argv[1:] == ['--planted'] else check(sys.argv[1]))
