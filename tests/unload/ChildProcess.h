#pragma once

#include <string>
#include <vector>

namespace zvtest {

// Runs this test program again with the given arguments and waits for it; returns
// its exit code (-1 when it could not be started).
int RunSelf(const std::vector<std::string>& arguments);

} // namespace zvtest
