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

Error numbers and signal codes are shared by every part of the tree, the kernel included, so
a second check covers all of it: a definition whose name holds such a code's name and whose
value is its number (kEINVAL = 22, GPIO_ENOTSUPP = 524, SEGV_MAPERR_CODE = 0x30001), and an
error number spelled as a literal where a result is returned or compared (return -14;
err == -16). The headers that define them (include/uapi/errno.h, include/kernel/errno.h,
include/uapi/signal.h under TOP) are the only places the numbers are written.

    abi_numbers.py --codes TOP DIR...            report each copy or spelling; exit 1 if any
    abi_numbers.py --codes TOP --planted DIR     exit 0 only if exactly the lines marked
                                                 "planted: code" are found

Every number user space sees lives once in include/uapi (under TOP), so a third check covers
the kernel and everything that talks to it: a definition outside include/uapi, with a bare
number, of a name include/uapi defines or of a name of the families USER_INTERFACE_NAMES
lists (ioctl, socket-option, netlink and protocol numbers), and in a host script an
assignment of the board's error numbers (the host's own numbers are the host's).

    abi_numbers.py --interface TOP DIR...        report each definition; exit 1 if any
    abi_numbers.py --interface TOP --planted DIR exit 0 only if exactly the lines marked
                                                 "planted: interface" are found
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


# ---- Error numbers and signal codes, across the whole tree ----

ERRNO_ROW = re.compile(r'\bX\((E[A-Z0-9_]+), (\d+)\)')
ENUMERATOR = re.compile(r'^\s*(E[A-Z0-9_]+) = (\d+),', re.M)
SIGNAL_NUMBER = re.compile(r'\b(SIG[A-Z0-9]+) = (\d+)\b')
PLAIN_CODE = re.compile(r'\b((?:SI|CLD|SEGV|BUS|ILL|TRAP|FPE|POLL)_[A-Z0-9_]+) = (-?\d+);')
CLASS_CODE = re.compile(r'\b((?:SI|CLD|SEGV|BUS|ILL|TRAP|FPE|POLL)_[A-Z0-9_]+) = '
			r'siginfo_code\((SIGINFO_CLASS_[A-Z]+), (-?\w+)\);')
CLASS_VALUE = re.compile(r'\b(SIGINFO_CLASS_[A-Z]+) = (\d+),')
# A spelled error number: returned, chosen by ?:, or compared with or given to a result.
RESULT = r'(?:err|error|ret|res|result|rc|status)'
SPELLED = re.compile(r'(?:\breturn\s+|\?\s*|:\s*(?=-\d+\s*;)|\b' + RESULT +
		     r'\s*(?:[!=]=|=)\s*)-(\d+)\b(?!\s*[.*/%+])', re.I)


def code_numbers(top):
	"""{name: set of numbers} of every error number and signal code the shared headers
	define, and the files that define them."""
	headers = [top / 'include/uapi/errno.h', top / 'include/kernel/errno.h',
		   top / 'include/uapi/signal.h']
	errno_text = headers[0].read_text() + headers[1].read_text()
	codes = {}
	for m in ERRNO_ROW.finditer(errno_text):
		codes[m.group(1)] = {int(m.group(2))}
	for m in ENUMERATOR.finditer(blank_comments(errno_text)):
		codes[m.group(1)] = {int(m.group(2))}
	errnos = {n for values in codes.values() for n in values}
	signal = blank_comments(headers[2].read_text())
	for m in SIGNAL_NUMBER.finditer(signal):
		codes[m.group(1)] = {int(m.group(2))}
	for m in PLAIN_CODE.finditer(signal):
		codes[m.group(1)] = {int(m.group(2))}
	classes = {m.group(1): int(m.group(2)) for m in CLASS_VALUE.finditer(signal)}
	for m in CLASS_CODE.finditer(signal):
		value = int(m.group(3), 0) if m.group(3)[-1].isdigit() else \
			next(iter(codes[m.group(3)]))
		full = (classes[m.group(2)] << 16) | (value & 0xffff)
		codes[m.group(1)] = {full, value}
	return codes, errnos, {h.resolve() for h in headers}


def literal_value(expr):
	"""The number a bare-number expression stands for, or None."""
	text = re.sub(r'\b(?:' + '|'.join(TYPE_WORDS) + r')\b', '', expr)
	text = re.sub(r"(?<=[0-9a-fA-F])[uUlL]+\b", '', text).replace("'", '')
	if not re.fullmatch(r'[\s()+\-~|&<>x0-9a-fA-F]*', text):
		return None
	try:
		return int(eval(text, {'__builtins__': {}}))
	except Exception:
		return None


def named_copies(code, codes):
	"""(offset, name, code) of each definition whose name holds a shared code's name as a
	word and whose value is that code's number: a copy under another spelling."""
	found = []

	def check(offset, name, value):
		if not is_bare_number(value):
			return
		number = literal_value(value)
		words = name.lstrip('k').split('_')
		for i in range(len(words)):
			for j in range(i + 1, len(words) + 1):
				shared = '_'.join(words[i:j])
				if shared in codes and number in codes[shared]:
					found.append((offset, name, shared))
					return

	for m in DEFINE.finditer(code):
		check(m.start(1), m.group(1), m.group(2).replace('\\\n', ' '))
	for m in CONST_DECL.finditer(code):
		stmt = m.group(0)[:-1]
		first = re.search(r'\b(?:constexpr|const)\b', stmt).end()
		for off, name, value in declarators(stmt[first:]):
			check(m.start() + first + off, name, value)
	for m in ENUM.finditer(code):
		for off, part in split_top(m.group(1), ','):
			e = re.match(r'\s*([A-Za-z_]\w*)\s*=(.*)\Z', part, re.DOTALL)
			if e:
				check(m.start(1) + off + e.start(1), e.group(1), e.group(2))
	return found


def scan_codes(text, codes, errnos):
	"""(line, what) of each error number or signal code a source copies or spells."""
	code = blank_comments(text)

	def line_of(offset):
		return code.count('\n', 0, offset) + 1

	found = [(line_of(off), f'{name} copies {shared}')
		 for off, name, shared in named_copies(code, codes)]
	for m in SPELLED.finditer(code):
		# -1 and -2 are the usual "none" and "absent" of plain int results.
		number = int(m.group(1))
		if number >= 3 and number in errnos:
			found.append((line_of(m.start(1)), f'-{number} spells an error number'))
	return sorted(set(found))


def compare_planted(found, planted):
	"""Exit status of a planted run: found (path, line, what) must be exactly planted (path, line)."""
	lines = {(p, n) for p, n, _ in found}
	for path, line in sorted(planted - lines):
		print(f'{path}:{line}: was planted but not found')
	for path, line, what in sorted(found):
		if (path, line) not in planted:
			print(f'{path}:{line}: {what}, found but not planted')
	return 1 if planted - lines or lines - planted or not planted else 0


def check_codes(top, dirs, planted_mode):
	codes, errnos, headers = code_numbers(top)
	found, planted = set(), set()
	for path in sources(dirs):
		# Assembly cannot see the enumerators and names its few numbers itself.
		if path.resolve() in headers or path.suffix == '.S':
			continue
		text = path.read_text(errors='replace')
		for line, what in scan_codes(text, codes, errnos):
			found.add((str(path), line, what))
		for number, raw in enumerate(text.splitlines(), 1):
			if PLANTED_CODE.search(raw):
				planted.add((str(path), number))
	if planted_mode:
		return compare_planted(found, planted)
	for path, line, what in sorted(found):
		print(f'{path}:{line}: {what}; use the name from include/uapi/errno.h, '
		      'include/kernel/errno.h or include/uapi/signal.h')
	return 1 if found else 0


PLANTED_CODE = re.compile(r'planted: code\b')


# ---- Numbers of the user interface, across the whole tree ----

# The families of names that belong to the user interface alone: system-call, ioctl, socket
# option, netlink message, attribute and group numbers, protocol numbers and message types
# that user programs use. A definition of such a name outside include/uapi is a number user
# space sees kept where user space cannot share it. The one list of them.
USER_INTERFACE_NAMES = re.compile(r"""(?x)
	SIOC\w+ | FIO\w+ | TIOC\w+
	| RTNLGRP_\w+ | RTNL_FAMILY_\w+ | RTM_\w+ | RTA_\w+ | RTAX_\w+ | RTPROT_\w+
	| RT_SCOPE_\w+ | RT_TABLE_\w+ | RTNH_F_\w+
	| IFLA_\w+ | IFA_\w+ | NDA_\w+ | NDTPA_\w+ | NDTA_\w+ | NETCONFA_\w+ | FRA_\w+
	| FR_ACT_\w+ | TCA_\w+ | NDUSEROPT_\w+ | NLM_F_\w+
	| NLMSG_(?!GOODSIZE|DEFAULT_SIZE)[A-Z]+ | NETLINK_(?!URELEASE)[A-Z0-9]+
	| ICMPV6_\w+ | ICMP_(?!MIB)\w+ | MLD2_[A-Z_]+ | IGMP_HOST_\w+ | IGMPV[23]_\w+ | IGMPMSG_\w+
	| IP_PMTUDISC_\w+ | IPV6_PMTUDISC_\w+ | IPV6_(?:HOPOPTS|RTHDR|RTHDRDSTOPTS|DSTOPTS)
	| MRT6?_\w+ | SOL_\w+ | SO_\w+ | SCM_[A-Z]+ | AF_\w+ | PF_(?![RWX]\Z)\w+ | IPPROTO_\w+
	| ETH_P_\w+ | NF_BR_\w+ | NF_IP_PRI_\w+ | PTRACE_PEEKSIGINFO_\w+
	""")
PYTHON_ASSIGNMENT = re.compile(r'^([A-Z][A-Z0-9_]*(?:\s*,\s*[A-Z][A-Z0-9_]*)*)\s*=\s*'
			       r'(-?\d+(?:\s*,\s*-?\d+)*)\s*(?:#.*)?$', re.M)
PLANTED_NAME = re.compile(r'planted: interface\b')


INNER_NAMESPACE = re.compile(r'\bnamespace (?!kernel\b)\w+\s*\{')


def without_inner_namespaces(code):
	"""code without the bodies of namespaces other than kernel."""
	while m := INNER_NAMESPACE.search(code):
		depth, i = 1, m.end()
		while i < len(code) and depth:
			depth += {'{': 1, '}': -1}.get(code[i], 0)
			i += 1
		code = code[:m.start()] + code[i:]
	return code


def defined_names(text):
	"""Every upper-case name a source text defines at the kernel namespace's level, whatever
	its value (the names of an inner namespace are that namespace's)."""
	code = without_inner_namespaces(blank_comments(text))
	names = {m.group(1) for m in DEFINE.finditer(code) if UPPER.match(m.group(1))}
	for m in CONST_DECL.finditer(code):
		stmt = m.group(0)[:-1]
		first = re.search(r'\b(?:constexpr|const)\b', stmt).end()
		names |= {name for _, name, _ in declarators(stmt[first:]) if UPPER.match(name)}
	for m in ENUM.finditer(code):
		for _, part in split_top(m.group(1), ','):
			e = re.match(r'\s*([A-Za-z_]\w*)\s*(?:=|\Z)', part)
			if e and UPPER.match(e.group(1)):
				names.add(e.group(1))
	names |= {m.group(1) for m in ERRNO_ROW.finditer(text)}
	return names


def interface_copies(path, text, uapi_names, errno_names):
	"""(line, what) of each number of the user interface a file outside include/uapi
	defines: a name include/uapi has, or one of USER_INTERFACE_NAMES. A host script's
	numbers are its host's but for the board's error numbers, which differ."""
	found = []
	if path.suffix == '.py':
		for m in PYTHON_ASSIGNMENT.finditer(text):
			for name in re.split(r'\s*,\s*', m.group(1)):
				if name in errno_names:
					found.append((text.count('\n', 0, m.start()) + 1, name))
		return found
	for line, name in scan(text):
		if name in uapi_names or USER_INTERFACE_NAMES.fullmatch(name):
			found.append((line, name))
	return found


def check_interface(top, dirs, planted_mode):
	uapi = (top / 'include/uapi').resolve()
	uapi_names = set()
	for path in sources([uapi]):
		uapi_names |= defined_names(path.read_text())
	errno_names = {m.group(1) for m in ERRNO_ROW.finditer((uapi / 'errno.h').read_text())}
	found, planted = set(), set()
	for d in dirs:
		for path in sorted(pathlib.Path(d).rglob('*')):
			if path.suffix not in SUFFIXES | {'.py'} or not path.is_file():
				continue
			if uapi in path.resolve().parents:
				continue
			text = path.read_text(errors='replace')
			for line, name in interface_copies(path, text, uapi_names, errno_names):
				found.add((str(path), line, name))
			for number, raw in enumerate(text.splitlines(), 1):
				if PLANTED_NAME.search(raw):
					planted.add((str(path), number))
	if planted_mode:
		return compare_planted(found, planted)
	for path, line, name in sorted(found):
		print(f'{path}:{line}: {name} is a number user space sees; define it once in '
		      'include/uapi and include it from there')
	return 1 if found else 0


def main():
	parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
	parser.add_argument('--planted', action='store_true')
	parser.add_argument('--codes', metavar='TOP')
	parser.add_argument('--interface', metavar='TOP')
	parser.add_argument('dirs', nargs='+')
	args = parser.parse_args()
	if args.codes:
		return check_codes(pathlib.Path(args.codes), args.dirs, args.planted)
	if args.interface:
		return check_interface(pathlib.Path(args.interface), args.dirs, args.planted)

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
