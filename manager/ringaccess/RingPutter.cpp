/*
 * Puts messages on transport rings through one lane per ring key, each with its own thread, so a
 * put that hangs on one ring does not delay the others. The caller queues a job and may wait
 * briefly for it; the lane's thread attaches to the ring, puts the message and records an outcome,
 * which either that wait or a later call to Outcomes collects. Failed jobs that must arrive stay
 * in a retry list until Retry queues them again. The state's mutex guards what both sides share,
 * but the map of lanes has no lock, so the methods that use it belong on one calling thread.
 */
#include "ringaccess/RingPutter.h"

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
    // Set by the thread as its last act; the destructor waits on it because a join has no time
    // limit.
    bool finished = false;
    uint64_t done = 0;  // jobs finished, for the caller's wait
    // The thread's own attachment (a handle belongs to one thread).
    std::map<long, SHM_INFO> attached;
};

RingPutter::RingPutter() = default;

RingPutter::~RingPutter() {
    // Every lane is told to stop before any is waited for, so that they wind down side by side
    // within the one shared deadline.
    for (auto& [key, lane] : m_lanes) {
        std::lock_guard lock(lane.state->mutex);
        lane.state->stop = true;
        lane.state->changed.notify_all();
    }
    const auto deadline = std::chrono::steady_clock::now() + kEndWait;
    for (auto& [key, lane] : m_lanes) {
        State& s = *lane.state;
        std::unique_lock lock(s.mutex);
        const bool ended = s.changed.wait_until(lock, deadline, [&] { return s.finished; });
        lock.unlock();
        if (ended) {
            lane.thread.join();
        } else {
            // The hanging thread holds its own shared pointer to the state, which therefore
            // outlives this object.
            lane.thread.detach();
        }
    }
}

RingPutter::State& RingPutter::LaneOf(long key) {
    Lane& lane = m_lanes[key];
    if (!lane.state) {
        lane.state = std::make_shared<State>();
        lane.thread = std::thread([state = lane.state] { Run(state); });
    }
    return *lane.state;
}

RingPutter::Result RingPutter::Put(Job job, int waitMs, std::string& reason) {
    State& s = LaneOf(job.key);
    std::unique_lock lock(s.mutex);
    // True only when the lane is idle; otherwise the wait would also cover the jobs ahead.
    const bool first = s.queue.empty() && !s.busy;
    s.queue.push_back(std::move(job));
    // The value that done reaches once this job is finished: with 7 done and this job alone in the
    // queue, 8.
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
    // Taken out here so that Outcomes does not report the same result a second time.
    s.outcomes.pop_back();
    reason = outcome.reason;
    return outcome.put ? Result::Put : Result::Failed;
}

void RingPutter::Retry() {
    for (auto& [key, lane] : m_lanes) {
        State& s = *lane.state;
        std::lock_guard lock(s.mutex);
        if (s.retry.empty()) {
            continue;
        }
        // Older than anything queued: they go first.
        s.queue.insert(s.queue.begin(), std::make_move_iterator(s.retry.begin()),
                       std::make_move_iterator(s.retry.end()));
        s.retry.clear();
        s.changed.notify_all();
    }
}

std::vector<RingPutter::Outcome> RingPutter::Outcomes() {
    std::vector<Outcome> all;
    for (auto& [key, lane] : m_lanes) {
        std::lock_guard lock(lane.state->mutex);
        std::move(lane.state->outcomes.begin(), lane.state->outcomes.end(),
                  std::back_inserter(all));
        lane.state->outcomes.clear();
    }
    return all;
}

size_t RingPutter::Waiting() {
    size_t waiting = 0;
    for (auto& [key, lane] : m_lanes) {
        State& s = *lane.state;
        std::lock_guard lock(s.mutex);
        // A job being put has left the queue, so busy counts it: 2 queued, 1 to retry and 1 in
        // progress give 4.
        waiting += s.queue.size() + s.retry.size() + (s.busy ? 1 : 0);
    }
    return waiting;
}

// Runs without the mutex, which is why only the lane's thread may touch the attachments.
bool RingPutter::PutOnce(State& state, Job& job, std::string& reason) {
    ++job.attempts;
    auto found = state.attached.find(job.key);
    // A replaced region is let go first; otherwise the message would go into memory that readers
    // of the new ring do not see.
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
    // Other failures keep the attachment for the next job.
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
        // Every job of the lane is for its ring.
        const bool behind = !job.mustArrive.empty() && !s.retry.empty();
        // Keeps the order: if A fails, B behind it joins the retry list untried, and Retry queues
        // A, then B. Jobs that need not arrive are still tried.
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
            // Copied, because the outcome below takes the job itself.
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
