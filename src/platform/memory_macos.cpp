#include "platform/memory.h"

namespace brisval::platform {

// macOS has no hint for huge pages behind memory already allocated (its
// superpages are chosen only when anonymous memory is mapped), so none.
void adviseHugePages(char*, std::size_t) {}

// macOS reads ahead on sequential reads by default (F_RDAHEAD only switches
// that on or off), so there is nothing to ask for.
void adviseSequentialRead(int) {}

}  // namespace brisval::platform
