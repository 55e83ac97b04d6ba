#pragma once

#include "platform/ports/PortSource.h"

// The serial ports Windows lists under HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM: one value per
// port, in the order the registry enumerates them, value name = the driver's device name, data = the
// port name. The key is opened for reading only and never created. A value whose data is not text
// throws RegistryError.
class RegistryPortSource : public PortSource {
public:
    PortListing List() override;
};
