// The classes the layer registers in the class table.
#include "internal.h"

namespace media {

const ClassRow *layer_classes(size_t *count)
{
    *count = 0;
    return nullptr;
}

}  // namespace media
