#pragma once

// Our line settings record and the Windows DCB. The serial headers come first: <windows.h>
// defines several of the names they declare (NOPARITY, DTR_CONTROL_ENABLE, ...) as macros.
#include "platform/serial/Dcb.h"

#include <windows.h>

namespace serial {

// Field by field, the Flags word bit by bit into the DCB's bit fields (the reserved bits too).
DCB ToNativeDcb(const Dcb& dcb);
Dcb FromNativeDcb(const DCB& dcb);

} // namespace serial
