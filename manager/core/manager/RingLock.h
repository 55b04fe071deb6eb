// One Korvane per installation, whatever is done to its folders: a lock on what two
// supervisors of one installation share, its rings. It is an abstract unix socket whose name
// says where the ring lives (its format, the IPC namespace of System V rings or the shared-
// memory folder and ring namespace of the project's own rings) and its key. The name is in no
// folder, so no renaming, copying or restoring of files touches it; binding it needs no
// permission; and the system releases it when the process ends, however it ends. The holder
// is found by connecting to it: the system gives the process id of the socket's owner.
//
// Abstract socket names belong to the network namespace: two Korvanes must share it to see
// each other's lock, as every Korvane of one host does.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace korvane {

class RingLock {
  public:
    // Where ring `key` lives for this process, in the format KV_RING_FORMAT chooses, as it
    // reads in the lock's name and in messages: "System V IPC namespace 4026531839, key 1000"
    // or "own rings in /dev/shm (device 0:23), namespace demo, key 1000".
    static std::string Place(std::int16_t key);

    // Tries once, without waiting, to take the lock of ring `key`.
    explicit RingLock(std::int16_t key);
    ~RingLock();
    RingLock(const RingLock&) = delete;
    RingLock& operator=(const RingLock&) = delete;

    enum class State {
        Held,
        HeldByAnother,  // Holder() names it, or is 0 when it cannot be found
        Failed,         // the lock could not be tried: Error() says why
    };
    State Outcome() const { return m_state; }
    pid_t Holder() const { return m_holder; }
    const std::string& Error() const { return m_error; }
    // Place(key) of the ring locked.
    const std::string& Where() const { return m_where; }

  private:
    void FindHolder(const void* address, unsigned length);

    std::string m_where;
    int m_fd = -1;
    State m_state = State::Failed;
    pid_t m_holder = 0;
    std::string m_error;
};

}  // namespace korvane
