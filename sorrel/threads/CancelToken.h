#pragma once
// The one way background work is cancelled: a flag shared between the
// thread that cancels and the work that polls it. Copies share one flag;
// once cancelled it stays cancelled. A default-constructed token is a fresh
// flag of its own (never cancelled unless someone cancels it).
//
// The check is a relaxed load, cheap enough to poll per record: nothing is
// published through the flag, it only says "stop soon". Any thread may
// cancel or check.

#include <atomic>
#include <memory>

class CancelToken {
public:
    CancelToken() : m_flag(std::make_shared<std::atomic_bool>(false)) {}

    void cancel() const { m_flag->store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return m_flag->load(std::memory_order_relaxed); }

private:
    std::shared_ptr<std::atomic_bool> m_flag;
};
