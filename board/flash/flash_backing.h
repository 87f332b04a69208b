// The host file behind the flash: the chip's whole contents, byte for byte.
//
// A missing or empty file is created at the chip's size and filled with ones (an erased chip);
// a file of any other size is refused, so that a wrong file is never silently cut or padded.
// Every completed program or erase writes its bytes straight back, so the file always holds
// exactly the operations the chip finished.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace board {

class flash_backing {
public:
	flash_backing() = default;
	~flash_backing();
	flash_backing(const flash_backing &) = delete;
	flash_backing &operator=(const flash_backing &) = delete;

	// Opens (or creates) path for a chip of contents.size() bytes and loads it into
	// contents; false with a one-line message.
	[[nodiscard]] bool open(const std::string &path, std::vector<uint8_t> &contents,
				std::string &error);

	// Writes len bytes at offset back to the file; a host failure is reported once on
	// standard error (the chip goes on from memory).
	void store(uint32_t offset, const uint8_t *bytes, uint32_t len);

private:
	int fd = -1;
	std::string file;
	bool warned = false;
};

} // namespace board
