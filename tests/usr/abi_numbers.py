#!/usr/bin/env python3
"""Finds numbers of the user interface defined outside include/uapi.

The test programs, their runtime and the test init share every number they exchange with
the kernel (flags, modes, ioctl numbers, tags) through include/uapi, so a copy elsewhere can
drift from the kernel's. Upper case is how such a number reads, so any upper-case name given
a bare number in the sources scanned is reported: a #define, a const or constexpr variable,
or an enumerator. A name given an expression of other names (PROT_READ | PROT_WRITE) is a
combination, not a copy, and passes; a number that only the program itself knows (a size, a
count) is written in lower case and passes too.

    abi_numbers.py DIR...              report each definition; exit 1 if there was one
    abi_numbers.py --planted DIR       exit 0 only if the definitions found are exactly the
                                       lines marked "planted: NAME" in DIR's sources
"""
import argparse
import pathlib
import re
import sys

SUFFIXES = {'.c', '.cpp', '.h', '.S'}
UPPER = re.compile(r'_*[A-Z][A-Z0-9_]*\Z')
# Words that may stand beside literals in a bare number: types of casts and their keywords.
TYPE_WORDS = {
	'u8', 'u16', 'u32', 'u64', 's8', 's16', 's32', 's64', 'int', 'long', 'short', 'char',
	'unsigned', 'signed', 'bool', 'size_t', 'uintptr_t', 'static_cast',
	'uint8_t', 'uint16_t', 'uint32_t', 'uint64_t', 'int8_t', 'int16_t', 'int32_t', 'int64_t',
}
TOKEN = re.compile(r"""
	(?P<number>(0[xX][0-9a-fA-F']+|[0-9][0-9']*(\.[0-9]*)?)[uUlL]*)
	| (?P<char>'(\\.|[^'\\])+')
	| (?P<string>"(\\.|[^"\\])*")
	| (?P<word>[A-Za-z_][A-Za-z0-9_]*)
	| (?P<space>\s+)
	| (?P<other>.)
	""", re.VERBOSE | re.DOTALL)
PLANTED = re.compile(r'planted:\s*(_*[A-Z][A-Z0-9_]*)')


def blank_comments(text):
	"""The text with comments and the insides of strings turned into spaces; characters and
	newlines kept, so that offsets and line numbers stay."""
	out = []
	i, n = 0, len(text)
	while i < n:
		c = text[i]
		if text.startswith('//', i):
			j = text.find('\n', i)
			j = n if j < 0 else j
			out.append(' ' * (j - i))
			i = j
		elif text.startswith('/*', i):
			j = text.find('*/', i + 2)
			j = n if j < 0 else j + 2
			out.append(re.sub(r'[^\n]', ' ', text[i:j]))
			i = j
		elif c in '"\'':
			j = i + 1
			while j < n and text[j] != c and text[j] != '\n':
				j += 2 if text[j] == '\\' else 1
			# A string's text cannot end a statement or hold a definition.
			body = text[i + 1:j] if c == '\'' else re.sub(r'[^\n]', ' ', text[i + 1:j])
			out.append(c + body + text[j:j + 1])
			i = j + 1
		else:
			out.append(c)
			i += 1
	return ''.join(out)


def is_bare_number(expr):
	"""True if expr is made of literals and operators only (casts allowed)."""
	numbers = 0
	for m in TOKEN.finditer(expr):
		if m.group('number') or m.group('char'):
			numbers += 1
		elif m.group('string'):
			return False
		elif m.group('word') and m.group('word') not in TYPE_WORDS:
			return False
	return numbers > 0


def split_top(text, sep):
	"""text split at each sep outside brackets, with each part's offset."""
	parts, depth, start = [], 0, 0
	for i, c in enumerate(text):
		if c in '([{<':
			depth += 1
		elif c in ')]}>':
			depth = max(0, depth - 1)
		elif c == sep and depth == 0:
			parts.append((start, text[start:i]))
			start = i + 1
	parts.append((start, text[start:]))
	return parts


def declarators(stmt):
	"""(offset, name, value) of each `NAME = value` or `NAME{value}` in a declaration."""
	found = []
	for off, part in split_top(stmt, ','):
		m = re.match(r'(.*?)\b([A-Za-z_]\w*)\s*(?:\[[^\]]*\])?\s*(?:=(.*)|\{(.*)\}\s*)\Z', part, re.DOTALL)
		if m:
			value = m.group(3) if m.group(3) is not None else m.group(4)
			found.append((off + m.start(2), m.group(2), value))
	return found


DEFINE = re.compile(r'^[ \t]*#[ \t]*define[ \t]+([A-Za-z_]\w*)\b(?!\()[ \t]*((?:\\\n|[^\n])*)', re.M)
CONST_DECL = re.compile(r'\b(?:constexpr|const)\b[^;{}()]*?\b[A-Za-z_]\w*\s*(?:\[[^\]]*\]\s*)?(?:=|\{)[^;]*;')
ENUM = re.compile(r'\benum\b(?:\s+(?:class|struct))?(?:\s+\w+)?(?:\s*:\s*[\w\s]+?)?\s*\{([^}]*)\}')


def scan(text):
	"""(line, name) of each upper-case name given a bare number in a source text."""
	code = blank_comments(text)

	def line_of(offset):
		return code.count('\n', 0, offset) + 1

	found = []
	for m in DEFINE.finditer(code):
		if UPPER.match(m.group(1)) and is_bare_number(m.group(2).replace('\\\n', ' ')):
			found.append((line_of(m.start(1)), m.group(1)))
	for m in CONST_DECL.finditer(code):
		stmt = m.group(0)[:-1]
		first = re.search(r'\b(?:constexpr|const)\b', stmt).end()
		for off, name, value in declarators(stmt[first:]):
			if UPPER.match(name) and is_bare_number(value):
				found.append((line_of(m.start() + first + off), name))
	for m in ENUM.finditer(code):
		for off, part in split_top(m.group(1), ','):
			e = re.match(r'\s*([A-Za-z_]\w*)\s*=(.*)\Z', part, re.DOTALL)
			if e and UPPER.match(e.group(1)) and is_bare_number(e.group(2)):
				found.append((line_of(m.start(1) + off + e.start(1)), e.group(1)))
	return sorted(set(found))


def sources(dirs):
	for d in dirs:
		for path in sorted(pathlib.Path(d).rglob('*')):
			if path.suffix in SUFFIXES and path.is_file():
				yield path


def main():
	parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
	parser.add_argument('--planted', action='store_true')
	parser.add_argument('dirs', nargs='+')
	args = parser.parse_args()

	found, planted = set(), set()
	for path in sources(args.dirs):
		text = path.read_text()
		for line, name in scan(text):
			found.add((str(path), line, name))
		for number, raw in enumerate(text.splitlines(), 1):
			for m in PLANTED.finditer(raw):
				planted.add((str(path), number, m.group(1)))

	if args.planted:
		missed, extra = planted - found, found - planted
		for path, line, name in sorted(missed):
			print(f'{path}:{line}: {name} was planted but not found')
		for path, line, name in sorted(extra):
			print(f'{path}:{line}: {name} was found but not planted')
		if not planted:
			print('nothing planted')
		return 1 if missed or extra or not planted else 0

	for path, line, name in sorted(found):
		print(f'{path}:{line}: {name} is a number of the user interface; '
		      'include it from include/uapi (or name a local number in lower case)')
	return 1 if found else 0


if __name__ == '__main__':
	sys.exit(main())
