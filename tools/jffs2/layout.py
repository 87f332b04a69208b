"""The on-flash records: node types, sizes, compression ids and the CRC every record
carries. Little-endian, as the board writes them."""
import struct
import zlib

NODE_MAGIC = 0x1985
BACKWARDS_MAGIC = 0x8519
ACCURATE = 0x2000
COMPAT_MASK = 0xC000
INCOMPAT = 0xC000
ROCOMPAT = 0x8000
RWCOMPAT_COPY = 0x4000

DIRENT = 0xE001
INODE = 0xE002
CLEANMARKER = 0x2003
PADDING = 0x2004
SUMMARY = 0x2006
XATTR = 0xE008
XREF = 0xE009
NODE_NAMES = {DIRENT: "dirent", INODE: "inode", CLEANMARKER: "cleanmarker",
	PADDING: "padding", SUMMARY: "summary", XATTR: "xattr", XREF: "xref"}

HEADER_SIZE = 12
INODE_SIZE = 68
DIRENT_SIZE = 40
XATTR_SIZE = 32
XREF_SIZE = 28
SUMMARY_SIZE = 32
SUMMARY_MARKER = 0x02851885
END_MARKER = b"\xde\xad\xc0\xde"
ERASED_WORD = 0xFFFFFFFF

COMPR_NONE, COMPR_ZERO, COMPR_RTIME, COMPR_ZLIB, COMPR_LZMA = 0, 1, 2, 6, 8
COMPR_NAMES = {COMPR_NONE: "none", COMPR_ZERO: "zero", COMPR_RTIME: "rtime",
	COMPR_ZLIB: "zlib", COMPR_LZMA: "lzma"}


class Jffs2Error(Exception):
	"""A file system this tool cannot decode; the message is the line the user sees."""


def crc32(data):
	"""CRC-32, reflected 0xEDB88320, seed 0, no inversion: zlib's CRC without its two
	inversions."""
	return zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


def pad(n):
	return (n + 3) & ~3


def u16(data, at):
	return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
	return struct.unpack_from("<I", data, at)[0]


def header_crc(raw):
	"""The header CRC is computed as if the accurate bit were set."""
	magic, nodetype, totlen = struct.unpack_from("<HHI", raw, 0)
	return crc32(struct.pack("<HHI", magic, nodetype | ACCURATE, totlen))
