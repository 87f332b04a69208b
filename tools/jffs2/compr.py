"""The decompressors of node data, each bounded by the sizes the node states."""
import lzma

from .layout import COMPR_LZMA, COMPR_NONE, COMPR_RTIME, COMPR_ZERO, COMPR_ZLIB

# The kernel's lzma compressor writes raw LZMA1 streams with these properties.
LZMA_FILTER = {"id": lzma.FILTER_LZMA1, "lc": 0, "lp": 0, "pb": 0, "dict_size": 8192}


def rtime_decompress(data, size):
	"""Bounded by both lengths: input that would need more bytes than it has, or a run
	past the output, is refused."""
	positions = [0] * 256
	out = bytearray()
	at = 0
	while len(out) < size:
		if len(data) - at < 2:
			raise ValueError("rtime input ends early")
		value, repeat = data[at], data[at + 1]
		at += 2
		out.append(value)
		back = positions[value]
		positions[value] = len(out) & 0xFFFF
		if repeat > size - len(out):
			raise ValueError("rtime run passes the end of the output")
		for _ in range(repeat):
			out.append(out[back])
			back += 1
	return bytes(out)


def lzma_decompress(data, size):
	decoder = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=[LZMA_FILTER])
	try:
		out = decoder.decompress(data, max_length=size)
	except lzma.LZMAError as e:
		raise ValueError(f"lzma: {e}")
	if len(out) != size:
		raise ValueError(f"lzma stream gives {len(out)} of {size} bytes")
	return out


def decompress(node, data):
	"""The node's file data. The user-compression byte joins as the high byte; below the
	zlib id only the low byte counts (what the kernel reads)."""
	ctype = node.user_compr << 8 | node.compr
	if node.compr <= COMPR_ZLIB:
		ctype = node.compr
	if ctype == COMPR_NONE:
		if len(data) != node.dsize:
			raise ValueError(f"uncompressed node holds {len(data)} bytes for {node.dsize}")
		return data
	if ctype == COMPR_ZERO:
		return bytes(node.dsize)
	if ctype == COMPR_RTIME:
		return rtime_decompress(data, node.dsize)
	if ctype == COMPR_LZMA:
		return lzma_decompress(data, node.dsize)
	if ctype == COMPR_ZLIB:
		raise ValueError("zlib-compressed data is not supported (the kernel has no zlib "
			"compressor)")
	raise ValueError(f"compression type 0x{ctype:02x} not available")
