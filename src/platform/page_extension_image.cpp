/*
 * Embeds the module file at build time and exposes its bytes, with their checksum, as a
 * LibraryImage.
 */
#include "platform/page_extension.h"

// The module's bytes sit in the read-only data of the executable.
asm(R"(
  .section .rodata.parlivo_page_extension, "a", @progbits
  .balign 16
  .globl parlivo_page_extension_begin
parlivo_page_extension_begin:
  .incbin ")" PARLIVO_PAGE_EXTENSION_IMAGE R"("
  .globl parlivo_page_extension_end
parlivo_page_extension_end:
  .previous
)");

// Declared as arrays so that the names stand for the addresses of the assembler labels; the end
// label lies one past the last byte.
extern "C" const std::byte parlivo_page_extension_begin[];
extern "C" const std::byte parlivo_page_extension_end[];

namespace parlivo::platform {

LibraryImage page_extension_image() {
  static const std::span<const std::byte> bytes(parlivo_page_extension_begin, parlivo_page_extension_end);
  // Computed on the first call and kept, as the embedded bytes do not change while the program
  // runs.
  static const uint32_t checksum = image_checksum(bytes);
  return {bytes, checksum};
}

}  // namespace parlivo::platform
