// The checks made on a module file before it is opened, over any bytes.
#include "../../../library/modules/ModuleFile.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kaleon::moduleImageProblem(data, size);
    return 0;
}
