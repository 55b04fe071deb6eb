#include "ringaccess/RingPutter.h"

#include <chrono>
#include <utility>

namespace korvane {

RingPutter::RingPutter() : m_thread([this] { Run(); }) {}

RingPutter::~RingPutter() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
    for (auto& [key, region] : m_attached) {
        tport_detach(&region);
    }
}

RingPutter::Result RingPutter::Put(Job job, int waitMs, std::string& reason) {
    std::unique_lock lock(m_mutex);
    const bool first = m_queue.empty() && !m_busy;
    m_queue.push_back(std::move(job));
    const uint64_t mine = m_done + m_queue.size();
    m_changed.notify_all();
    if (!first || waitMs <= 0) {
        return Result::Pending;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    if (!m_changed.wait_until(lock, deadline, [&] { return m_done >= mine; })) {
        return Result::Pending;
    }
    // The thread left the outcome for a caller who waits; take it back.
    Outcome outcome = std::move(m_outcomes.back());
    m_outcomes.pop_back();
    reason = outcome.reason;
    return outcome.put ? Result::Put : Result::Failed;
}

void RingPutter::Retry() {
    std::lock_guard lock(m_mutex);
    if (m_retry.empty()) {
        return;
    }
    for (Job& job : m_retry) {
        m_queue.push_back(std::move(job));
    }
    m_retry.clear();
    m_changed.notify_all();
}

std::vector<RingPutter::Outcome> RingPutter::Outcomes() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_outcomes, {});
}

size_t RingPutter::Waiting() {
    std::lock_guard lock(m_mutex);
    return m_queue.size() + m_retry.size() + (m_busy ? 1 : 0);
}

bool RingPutter::PutOnce(Job& job, std::string& reason) {
    ++job.attempts;
    auto found = m_attached.find(job.key);
    if (found != m_attached.end() && tport_replaced(&found->second) == 1) {
        tport_detach(&found->second);
        m_attached.erase(found);
        found = m_attached.end();
    }
    if (found == m_attached.end()) {
        SHM_INFO region{};
        if (tport_attach(&region, job.key) != 0) {
            reason = tport_error();
            return false;
        }
        found = m_attached.emplace(job.key, region).first;
    }
    const int rc = tport_putmsg(&found->second, &job.logo, static_cast<long>(job.text.size()),
                                job.text.data());
    if (rc == PUT_OK) {
        return true;
    }
    reason = tport_error();
    if (rc == PUT_ERROR) {
        tport_detach(&found->second);  // attached afresh next time
        m_attached.erase(found);
    }
    return false;
}

void RingPutter::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty()) {
            return;  // stopping, nothing left
        }
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        lock.unlock();
        std::string reason;
        const bool put = PutOnce(job, reason);
        lock.lock();
        m_busy = false;
        const bool stopping = m_stop;
        if (!put && !job.mustArrive.empty()) {
            m_retry.push_back(job);
        }
        m_outcomes.push_back({std::move(job), put, std::move(reason)});
        ++m_done;
        m_changed.notify_all();
        if (stopping && !put) {
            return;  // the ring is stuck: the rest would wait as long each
        }
    }
}

}  // namespace korvane
