#pragma once

#include <vector>

namespace zvtest {

// True when `seen` lists values of `order` in that order, any of them skipped (a
// poller may miss steps that pass too quickly, but must never see them out of order).
inline bool IsSubsequence(const std::vector<int>& seen, const std::vector<int>& order) {
    size_t at = 0;
    for (int step : seen) {
        while (at < order.size() && order[at] != step) {
            ++at;
        }
        if (at == order.size()) {
            return false;
        }
    }
    return true;
}

} // namespace zvtest
