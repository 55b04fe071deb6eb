// Puts messages on rings from a thread for each ring, so that a ring whose lock is held (a
// writer that died holding its semaphore, a stalled peer) never stalls the caller nor the
// messages for another ring: a put waits for its outcome a short while only, then goes on in
// the background. The messages for a ring are put in the order given. One that must arrive is
// tried again at every Retry until it is put, and the ones that must arrive on the same ring
// after it wait behind it, so that they arrive in order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transport.h"

namespace korvane {

class RingPutter {
  public:
    struct Job {
        long key = 0;
        MSG_LOGO logo{};
        std::string text;
        // Empty: put once, a failure is reported. Otherwise what the message is, for the reports,
        // and the message is tried again until it is put.
        std::string mustArrive;
        int attempts = 0;
        // Failed attempts and waits behind an earlier message: more than none, the job is late.
        int setbacks = 0;
    };
    // What happened to a job that the caller did not wait out.
    struct Outcome {
        Job job;
        bool put = false;
        std::string reason;  // why it failed
    };
    enum class Result { Put, Failed, Pending };

    RingPutter();
    // Puts what is still queued once (not what waits for a retry), then ends the threads; a put
    // still hanging after a few seconds is left to end with the process.
    ~RingPutter();
    RingPutter(const RingPutter&) = delete;
    RingPutter& operator=(const RingPutter&) = delete;

    // Queues the job and waits at most `waitMs` for its outcome when nothing is queued before
    // it. Put or Failed (with the reason) when the outcome came in time, otherwise Pending and
    // the outcome comes from Outcomes later. A job that must arrive and waits behind an earlier
    // one for its ring is Pending. Put and Retry are called from one thread.
    Result Put(Job job, int waitMs, std::string& reason);
    // Queues again, in their order and before anything queued since, the jobs that must arrive
    // and are not yet put.
    void Retry();
    // Outcomes of the jobs the caller did not wait for, and of every retried one.
    std::vector<Outcome> Outcomes();
    // Jobs queued or waiting for a retry.
    size_t Waiting();

  private:
    struct State;
    // The queue and thread of one ring; the state is shared with the thread, which outlives
    // the object when a put hangs at the end.
    struct Lane {
        std::shared_ptr<State> state;
        std::thread thread;
    };
    State& LaneOf(long key);
    static void Run(const std::shared_ptr<State>& state);
    // In the thread: one attempt; true when put, else the reason.
    static bool PutOnce(State& state, Job& job, std::string& reason);

    std::map<long, Lane> m_lanes;  // made at the first message for each ring
};

}  // namespace korvane
