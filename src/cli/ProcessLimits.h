#pragma once

#include <QString>

#include <optional>

// What one process may hold, against what many devices at once need: each device's session has a
// few threads and descriptors, a simulated device a pseudo-terminal and its own threads as well.

// Lets this process have as many descriptors as the system allows it (the soft limit up to the hard).
void RaiseDescriptorLimit();

struct ProcessRoom {
    long descriptors = -1;     // the descriptor limit (-1: none known)
    long threads = -1;         // the limit of this user's processes and threads (-1: none)
    long pseudoTerminals = -1; // pseudo-terminals the system can still make (-1: not known)
};

// The limits as they are now.
ProcessRoom CurrentRoom();

// Why `devices` devices at once, `simulated` of them simulated, cannot be run within `room`: the
// limit that is too small, how much is needed and how to get more; none when they fit.
std::optional<QString> RoomShortfall(const ProcessRoom& room, int devices, int simulated);
