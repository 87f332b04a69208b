#!/usr/bin/env python3
"""The lock analysis checks every function that does not opt out of it with
NO_THREAD_SAFETY_ANALYSIS. Each opt-out is a debt, so this check counts them and fails when
there are more than LIMIT: a new one needs an old one paid off (or the limit raised in
review). When the count drops, lower LIMIT to it: that is the one edit a paid debt takes.

  lock_opt_outs.py ROOT [--limit N]   check the tree below ROOT
  lock_opt_outs.py --planted          check that a tree over its limit is refused
"""
import os
import re
import subprocess
import sys
import tempfile

LIMIT = 102

SOURCE_DIRS = ('arch', 'block', 'crypto', 'drivers', 'fs', 'include', 'init', 'ipc', 'kernel',
	'lib', 'mm', 'net', 'security', 'usr')
# Spelled in parts so that this file holds no opt-out of its own.
WORD = 'NO_THREAD_SAFETY' '_ANALYSIS'
USE = re.compile(r'\b' + WORD + r'\b')
DEFINE = re.compile(r'^\s*#\s*define\s+' + WORD + r'\b')


def code_of(line):
	"""The line without its comment and string literals."""
	line = re.sub(r'"(?:[^"\\]|\\.)*"', '""', line)
	return line.split('//', 1)[0]


def opt_outs(root):
	for top in SOURCE_DIRS:
		for dirpath, _, names in os.walk(os.path.join(root, top)):
			for name in sorted(names):
				if not name.endswith(('.cpp', '.h')):
					continue
				path = os.path.join(dirpath, name)
				with open(path, encoding='utf-8', errors='replace') as f:
					for number, line in enumerate(f, 1):
						code = code_of(line)
						if USE.search(code) and not DEFINE.match(code):
							yield os.path.relpath(path, root), number


def check(root, limit):
	count = len(list(opt_outs(root)))
	if count > limit:
		print(f"{count} opt-outs of the lock analysis, more than the {limit} allowed: "
			"pay one off, or give the new one a reason the review accepts and "
			"raise LIMIT")
		return 1
	print(f"{count} opt-outs of the lock analysis (at most {limit})")
	return 0


def planted():
	"""Two opt-outs against a limit of one must fail; the define, a comment and a string
	naming the word must not count."""
	with tempfile.TemporaryDirectory() as root:
		os.makedirs(os.path.join(root, 'kernel'))
		with open(os.path.join(root, 'kernel', 'planted.cpp'), 'w') as f:
			f.write('#define ' + WORD + ' __attribute__((no_thread_safety_analysis))\n'
				'// ' + WORD + ' in a comment\n'
				'const char *s = "' + WORD + '";\n'
				'void\nfirst() ' + WORD + '\n{\n}\n\n'
				'void\nsecond() ' + WORD + '\n{\n}\n')
		def run(limit):
			return subprocess.run([sys.executable, __file__, root, '--limit', limit],
				capture_output=True, text=True)
		over, at = run('1'), run('2')
		print(over.stdout.strip())
		caught = (over.returncode != 0 and 'more than the 1 allowed' in over.stdout and
			at.returncode == 0 and '2 opt-outs' in at.stdout)
		return 0 if caught else 1


if __name__ == '__main__':
	if sys.argv[1:] == ['--planted']:
		sys.exit(planted())
	limit = LIMIT
	if '--limit' in sys.argv:
		limit = int(sys.argv[sys.argv.index('--limit') + 1])
	sys.exit(check(sys.argv[1], limit))
