#pragma once

#include <string>
#include <vector>

#include "Device.h"

namespace zvsim {

// `set KEY VALUE...` and `get KEY [ARG]`: `args` starts with the key. Each returns
// the reply line.
std::string SetSetting(Device& device, const std::vector<std::string>& args);
std::string GetSetting(Device& device, const std::vector<std::string>& args);

// The keys, for the help text and error replies.
std::string SettableKeys();
std::string GettableKeys();

} // namespace zvsim
