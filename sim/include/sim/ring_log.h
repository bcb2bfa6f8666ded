// A record of what happened on the simulated device that keeps the last
// `limit` entries (every entry while the limit is 0): a long run, such as a
// fuzzer's, keeps a bounded log.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

namespace sim {

template <class T>
class RingLog {
public:
    void push(const T &item)
    {
        items_.push_back(item);
        trim();
    }
    std::vector<T> entries() const { return std::vector<T>(items_.begin(), items_.end()); }
    void clear() { items_.clear(); }
    void set_limit(size_t limit)
    {
        limit_ = limit;
        trim();
    }
    size_t size() const { return items_.size(); }

private:
    void trim()
    {
        while (limit_ != 0 && items_.size() > limit_)
            items_.pop_front();
    }

    std::deque<T> items_;
    size_t limit_ = 0;
};

}  // namespace sim
