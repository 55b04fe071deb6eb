#include "ringaccess/RingPutter.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

namespace korvane {

namespace {

// How long the end waits for a put that hangs.
constexpr std::chrono::seconds kEndWait{5};

constexpr const char* kWaitsBehind = "it waits behind an earlier message for the ring";

}  // namespace

struct RingPutter::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> queue;
    std::vector<Job> retry;
    std::vector<Outcome> outcomes;
    bool busy = false;  // the thread works on a job taken from the queue
    bool stop = false;
    bool finished = false;
    uint64_t done = 0;  // jobs finished, for the caller's wait
    // The thread's own attachments (a handle belongs to one thread).
    std::map<long, SHM_INFO> attached;
};

RingPutter::RingPutter() : m_state(std::make_shared<State>()) {
    m_thread = std::thread([state = m_state] { Run(state); });
}

RingPutter::~RingPutter() {
    std::unique_lock lock(m_state->mutex);
    m_state->stop = true;
    m_state->changed.notify_all();
    const bool ended = m_state->changed.wait_for(lock, kEndWait, [&] { return m_state->finished; });
    lock.unlock();
    if (ended) {
        m_thread.join();
    } else {
        m_thread.detach();
    }
}

RingPutter::Result RingPutter::Put(Job job, int waitMs, std::string& reason) {
    State& s = *m_state;
    std::unique_lock lock(s.mutex);
    const bool first = s.queue.empty() && !s.busy;
    s.queue.push_back(std::move(job));
    const uint64_t mine = s.done + s.queue.size();
    s.changed.notify_all();
    if (!first || waitMs <= 0) {
        return Result::Pending;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    if (!s.changed.wait_until(lock, deadline, [&] { return s.done >= mine; })) {
        return Result::Pending;
    }
    // Nothing was queued behind it meanwhile: its outcome is the newest. A job that waits
    // behind another is not put yet; its outcome is left to be reported.
    if (s.outcomes.back().job.attempts == 0) {
        return Result::Pending;
    }
    Outcome outcome = std::move(s.outcomes.back());
    s.outcomes.pop_back();
    reason = outcome.reason;
    return outcome.put ? Result::Put : Result::Failed;
}

void RingPutter::Retry() {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    if (s.retry.empty()) {
        return;
    }
    // Older than anything queued: they go first.
    s.queue.insert(s.queue.begin(), std::make_move_iterator(s.retry.begin()),
                   std::make_move_iterator(s.retry.end()));
    s.retry.clear();
    s.changed.notify_all();
}

std::vector<RingPutter::Outcome> RingPutter::Outcomes() {
    std::lock_guard lock(m_state->mutex);
    return std::exchange(m_state->outcomes, {});
}

size_t RingPutter::Waiting() {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    return s.queue.size() + s.retry.size() + (s.busy ? 1 : 0);
}

bool RingPutter::PutOnce(State& state, Job& job, std::string& reason) {
    ++job.attempts;
    auto found = state.attached.find(job.key);
    if (found != state.attached.end() && tport_replaced(&found->second) == 1) {
        tport_detach(&found->second);
        state.attached.erase(found);
        found = state.attached.end();
    }
    if (found == state.attached.end()) {
        SHM_INFO region{};
        if (tport_attach(&region, job.key) != 0) {
            reason = tport_error();
            return false;
        }
        found = state.attached.emplace(job.key, region).first;
    }
    const int rc = tport_putmsg(&found->second, &job.logo, static_cast<long>(job.text.size()),
                                job.text.data());
    if (rc == PUT_OK) {
        return true;
    }
    reason = tport_error();
    if (rc == PUT_ERROR) {
        tport_detach(&found->second);  // attached afresh next time
        state.attached.erase(found);
    }
    return false;
}

void RingPutter::Run(const std::shared_ptr<State>& state) {
    State& s = *state;
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.changed.wait(lock, [&] { return s.stop || !s.queue.empty(); });
        if (s.queue.empty()) {
            break;  // stopping, nothing left
        }
        Job job = std::move(s.queue.front());
        s.queue.pop_front();
        std::string reason;
        bool put = false;
        const bool behind =
            !job.mustArrive.empty() && std::any_of(s.retry.begin(), s.retry.end(),
                                                   [&](const Job& j) { return j.key == job.key; });
        if (behind) {
            reason = kWaitsBehind;
        } else {
            s.busy = true;
            lock.unlock();
            put = PutOnce(s, job, reason);
            lock.lock();
            s.busy = false;
        }
        if (!put && !job.mustArrive.empty()) {
            ++job.setbacks;
            s.retry.push_back(job);
        }
        s.outcomes.push_back({std::move(job), put, std::move(reason)});
        ++s.done;
        s.changed.notify_all();
        if (s.stop && !put && !behind) {
            break;  // the ring is stuck: the rest would wait as long each
        }
    }
    for (auto& [key, region] : s.attached) {
        tport_detach(&region);
    }
    s.finished = true;
    s.changed.notify_all();
}

}  // namespace korvane
