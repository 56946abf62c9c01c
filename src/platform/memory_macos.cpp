#include "platform/memory.h"

namespace brisval::platform {

// macOS has no hint for huge pages behind memory already allocated (its
// superpages are chosen only when anonymous memory is mapped), so none.
void adviseHugePages(char*, std::size_t) {}

}  // namespace brisval::platform
