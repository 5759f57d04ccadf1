#pragma once
// Background jobs that their owner waits for when it goes; started and
// joined on the owner's thread. A job left detached can still be inside
// libcurl or OpenSSL when the process exits and their teardown runs under
// it. So the owner asks its jobs to stop first (each job's own cancel flag),
// then joins them. Jobs that have ended are joined whenever a new one
// starts, so a daily job leaves no trail of threads behind.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace Ls {

class TJobThreads {
public:
    TJobThreads() = default;
    TJobThreads(const TJobThreads&) = delete;
    TJobThreads& operator=(const TJobThreads&) = delete;
    ~TJobThreads() { JoinAll(); }

    void Start(std::function<void()> job) {
        JoinEnded();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([job = std::move(job), ended] {
            job();
            ended->store(true);
        });
        FJobs.push_back({std::move(thread), std::move(ended)});
    }

    void JoinAll() {
        for (TJob& job : FJobs) job.Thread.join();
        FJobs.clear();
    }

    [[nodiscard]] std::size_t Running() {
        JoinEnded();
        return FJobs.size();
    }

private:
    struct TJob {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Ended;
    };

    void JoinEnded() {
        std::erase_if(FJobs, [](TJob& job) {
            if (!job.Ended->load()) return false;
            job.Thread.join();
            return true;
        });
    }

    std::vector<TJob> FJobs;
};

} // namespace Ls
