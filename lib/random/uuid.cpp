// Random (version 4) UUIDs from the pseudo-random generator: 122 random bits, the version
// nibble 4 and the variant bits 10.
#include <lib/prandom.h>

namespace kernel {

namespace {

void
random_uuid_bytes(u8 *b, int version_byte)
{
	prandom_bytes(b, 16);
	b[version_byte] = static_cast<u8>((b[version_byte] & 0x0f) | 0x40);
	b[8] = static_cast<u8>((b[8] & 0x3f) | 0x80);
}

} // namespace

void
uuid_le_gen(uuid_le *uuid)
{
	random_uuid_bytes(uuid->b, 7);
}

void
uuid_be_gen(uuid_be *uuid)
{
	random_uuid_bytes(uuid->b, 6);
}

} // namespace kernel
