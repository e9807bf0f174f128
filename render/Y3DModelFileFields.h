// Stored fields that more than one record of the model file uses.
#pragma once

#include "runtime/EWideString.h"
#include "runtime/QORFileObject.h"

#include <cstdint>

namespace y3dfile {

// False when the file took fewer bytes.
bool WriteAll(QORFileObject* file, const void* data, std::uint64_t bytes);
// A name as its length in code units and the units, without a terminator.
bool WriteName(QORFileObject* file, const EWideString& name);

} // namespace y3dfile
