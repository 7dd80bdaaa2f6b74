/*
 * Builds a 512-byte PE header image in memory, with every field that depends on word size chosen
 * opposite to kProgramBits, and writes it out in one piece.
 */
#include "testing/windows/other_word_size_library.h"

#include <windows.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "platform/library.h"

namespace veltramonde::testing_windows {

void WriteOtherWordSizeLibrary(const std::filesystem::path& file) {
  const bool other_is_32 = kProgramBits == 64;
  // The DOS header, "PE\0\0", the file header and the first field of an
  // optional header of the other word size.
  std::vector<unsigned char> image(0x200, 0);
  image[0] = 'M';
  image[1] = 'Z';
  // Little-endian: the field's other three bytes stay zero, so it reads as 0x80, where the
  // signature goes.
  image[0x3C] = 0x80;  // e_lfanew
  const unsigned char pe[] = {'P', 'E', 0, 0};
  std::memcpy(image.data() + 0x80, pe, sizeof pe);
  const WORD machine = other_is_32 ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_AMD64;
  const WORD optional_size = other_is_32 ? 224 : 240;
  const WORD characteristics =
      IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_DLL | (other_is_32 ? IMAGE_FILE_32BIT_MACHINE : 0);
  const WORD magic = other_is_32 ? 0x10B : 0x20B;
  // The file header follows the 4-byte signature, at 0x84. Its optional-header size lies 16 bytes
  // in (0x94) and its characteristics 18 (0x96); being 20 bytes long, it ends where the magic
  // begins, at 0x98.
  std::memcpy(image.data() + 0x84, &machine, 2);
  std::memcpy(image.data() + 0x94, &optional_size, 2);
  std::memcpy(image.data() + 0x96, &characteristics, 2);
  std::memcpy(image.data() + 0x98, &magic, 2);
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.data()),
            static_cast<std::streamsize>(image.size()));
}

}  // namespace veltramonde::testing_windows
