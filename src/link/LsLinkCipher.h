#pragma once
// A thread beside a link's own that seals and opens its large messages.
//
// Sealing and opening cost about as much as all the copying of a transfer
// (file to frame, frame to socket, socket to frame). Done on the link's
// thread they add up; here they run beside it:
//   - a data part handed over is sealed while the link's thread sends the
//     part before it and reads the next one from the file;
//   - an incoming message is opened piece by piece while the rest of it is
//     still being received.
// The link's thread stays the only one that touches the socket and the
// counters; a key is used by one thread at a time, handed over and back
// under the lock.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "crypto/LsCrypto.h"

namespace Ls {

class TLinkCipher {
public:
    TLinkCipher();
    ~TLinkCipher(); // finishes the work in hand, then ends the thread
    TLinkCipher(const TLinkCipher&) = delete;
    TLinkCipher& operator=(const TLinkCipher&) = delete;

    // --- Sealing ahead ---
    // Queues what TGcmKey::SealInPlace would do with these arguments. The
    // key and the bytes are the thread's until Sealed or Drain has
    // accounted for this seal.
    void Seal(TGcmKey& key, std::uint64_t counter, std::uint8_t* head, std::uint8_t* data,
              std::size_t count, std::uint8_t* tag);
    // Waits for the oldest seal not yet accounted for; its result.
    [[nodiscard]] bool Sealed();
    // Waits for every queued seal and forgets their results.
    void Drain();

    // --- Opening as it arrives ---
    // Starts opening `count` sealed bytes at `data` (the tag apart), of
    // which none has arrived yet. One open at a time, and none while seals
    // are queued.
    void OpenStart(TGcmKey& key, std::uint64_t counter, std::uint8_t* data, std::size_t count);
    // The first `bytes` of them are in memory now (never fewer than before).
    void Arrived(std::size_t bytes);
    // All of them have arrived, and the tag: waits until they are opened and
    // checked. False when they failed; what was opened of them is wiped.
    [[nodiscard]] bool Opened(const std::uint8_t* tag);
    // Stops the open in hand and waits until the thread has wiped what it
    // opened and let go of the bytes.
    void Cancel();

private:
    struct TSeal {
        TGcmKey* key;
        std::uint64_t counter;
        std::uint8_t* head;
        std::uint8_t* data;
        std::size_t count;
        std::uint8_t* tag;
    };
    struct TOpen {
        TGcmKey* key = nullptr;
        std::uint64_t counter = 0;
        std::uint8_t* data = nullptr;
        std::size_t count = 0;
        std::size_t arrived = 0;
        std::size_t woken = 0; // arrived when the thread was last woken for more
        const std::uint8_t* tag = nullptr;
        bool active = false; // started and not yet accounted for
        bool running = false;
        bool cancel = false;
        bool done = false;
        bool ok = false;
    };
    void Loop();
    void RunOpen(std::unique_lock<std::mutex>& lock);

    std::mutex FLock;
    std::condition_variable FWork; // to the thread: work, bytes, or stop
    std::condition_variable FDone; // to the link's thread: a result
    std::deque<TSeal> FSeals;      // queued, not started
    std::deque<bool> FResults;     // finished seals, oldest first
    std::size_t FUnaccounted = 0;  // seals queued, running or finished, not yet asked for
    TOpen FOpen;
    bool FStop = false;
    std::thread FThread;
};

} // namespace Ls
