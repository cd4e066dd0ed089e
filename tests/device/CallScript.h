#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <vector>

namespace zvtest {

// The scripted answers of a test's fake system calls: one queue per call, each answer
// taken by the next call of its kind. A call with none left goes to the system.
template <typename Call, typename Step> class CallScript {
public:
    void Load(const std::vector<Step>& steps) {
        pending_.clear();
        for (const Step& step : steps) {
            pending_[step.call].push_back(step);
        }
    }

    bool Take(Call call, Step* step) {
        std::deque<Step>& steps = pending_[call];
        if (steps.empty()) {
            return false;
        }
        *step = steps.front();
        steps.pop_front();
        return true;
    }

    // The answers no call has taken: a case whose fault was never reached.
    size_t Unused() const {
        size_t left = 0;
        for (const auto& entry : pending_) {
            left += entry.second.size();
        }
        return left;
    }

private:
    std::map<Call, std::deque<Step>> pending_;
};

} // namespace zvtest
