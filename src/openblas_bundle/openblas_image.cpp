#include "openblas_bundle/openblas_bundle.h"

// The library bytes sit in the read-only data of the executable, aligned like a page so the
// block can be written out without copying.
asm(R"(
  .section .rodata.parlivo_openblas, "a", @progbits
  .balign 4096
  .globl parlivo_openblas_image_begin
parlivo_openblas_image_begin:
  .incbin ")" PARLIVO_OPENBLAS_IMAGE R"("
  .globl parlivo_openblas_image_end
parlivo_openblas_image_end:
  .previous
)");

extern "C" const std::byte parlivo_openblas_image_begin[];
extern "C" const std::byte parlivo_openblas_image_end[];

namespace parlivo::openblas_bundle {

LibraryImage embedded_openblas_image() {
  static_assert(PARLIVO_OPENBLAS_SIZE > 0);
  return {std::span(parlivo_openblas_image_begin, parlivo_openblas_image_end), PARLIVO_OPENBLAS_CHECKSUM};
}

}  // namespace parlivo::openblas_bundle
