// The cost of encrypting one 16-byte block with a 128-bit AES key.
#include <crypto/aes.h>
#include <kernel/kbench.h>

namespace kernel {

namespace {

constexpr u32 blocks = 1024;
crypto_aes_ctx context;
u8 block[AES_BLOCK_SIZE];

KBENCH(aes128_encrypt, "16-byte block")
{
	const u8 key[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
			    0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
	if (crypto_aes_expand_key(&context, key, sizeof key))
		return 0;
	for (u32 i = 0; i < blocks; i++)
		aes_encrypt_block_ctx(&context, block, block);
	return blocks;
}

} // namespace

} // namespace kernel
