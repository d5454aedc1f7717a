#pragma once
#include <string>

#include "model/port_map.hpp"

namespace vantrell::platform {

// Reads `path` when it exists (a missing file gives the defaults); an
// unreadable file is a PortMapError too.
model::PortMap loadPortMap(const std::string& path);

}  // namespace vantrell::platform
