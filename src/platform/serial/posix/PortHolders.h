#pragma once

#include <string>
#include <vector>

namespace serial {

// Other processes that have the terminal at `path` open, as "name (pid N)", found through the
// descriptor links in /proc. Only processes whose descriptors this user may read are seen (all of
// them for root); the calling process is left out, and so is the device side of a pseudo-terminal
// (the process that holds its master, such as a simulated device keeping its slave open).
std::vector<std::string> OtherHolders(const std::string& path);

// One line on why opening `path` failed with `err`, for the operator: the cause and what to do.
std::string DescribeOpenFailure(const std::string& path, int err, const std::vector<std::string>& holders);

// The holders joined into one text: "a (pid 1), b (pid 2)".
std::string JoinHolders(const std::vector<std::string>& holders);

} // namespace serial
