// The table of compressed formats, in search order.
#include <lib/decompress.h>

namespace kernel {

namespace {

// Identifies a compressed format by its first two bytes, scanning the table until a match or the
// entry with a null name.
struct compressed_format {
	u8 magic[2];
	const char *name;
	decompress_fn decompress;
};

const compressed_format compressed_formats[] = {
	{{0x1f, 0x8b}, "gzip", nullptr},
	{{0x1f, 0x9e}, "gzip", nullptr},
	{{0x42, 0x5a}, "bzip2", nullptr},
	{{0x5d, 0x00}, "lzma", nullptr},
	{{0x6d, 0x00}, "lzma-halvern", nullptr},
	{{0xfd, 0x37}, "xz", unxz},
	{{0x89, 0x4c}, "lzo", nullptr},
	{{0x02, 0x21}, "lz4", nullptr},
	{{0, 0}, nullptr, nullptr},
};

} // namespace

decompress_fn
decompressor_find_by_magic(const u8 *buffer, long length, const char **name)
{
	if (length < 2)
		return nullptr;
	const compressed_format *f = compressed_formats;
	for (; f->name; f++)
		if (f->magic[0] == buffer[0] && f->magic[1] == buffer[1])
			break;
	// A listed format without a decompressor still reports its name, while an unknown one yields
	// null for both. Input under two bytes leaves *name untouched.
	if (name)
		*name = f->name;
	return f->decompress;
}

} // namespace kernel
