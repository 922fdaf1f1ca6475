#include "platform/carbon/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

struct OpenFile {
    int fd;
    SInt32 mark = 0;
    SInt32 failAt = -1;
    int requests = 0;
};

// File work runs in the order it was asked for. A request that can be done at once, while no
// earlier one is pending, is done by the calling thread (so small files, and files the system
// has cached, never start a thread); the rest are queued to one I/O thread, which it starts the
// first time it is needed. The file table is touched only by the one holding the queue: the
// I/O thread running a job, or a caller that found the queue idle and holds its lock.
class IOQueue {
public:
    ~IOQueue() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_one();
        if (worker_.joinable()) worker_.join();
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            postLocked(std::move(job));
        }
        ready_.notify_one();
    }

    // Runs `fn` in order with the queued work: at once when the queue is idle, else on the I/O
    // thread after the work before it.
    template <typename F>
    auto run(F fn) -> decltype(fn()) {
        {
            std::lock_guard lock(mutex_);
            if (idleLocked()) return fn();
        }
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto result = task.get_future();
        post([&task] { task(); });
        return result.get();
    }

    // Runs `attempt` at once when the queue is idle; when it cannot finish without waiting (or
    // the queue is busy), `rest` goes to the I/O thread.
    template <typename Attempt, typename Rest>
    void runOrQueue(Attempt attempt, Rest rest) {
        {
            std::lock_guard lock(mutex_);
            if (idleLocked() && attempt()) return;
            postLocked(std::move(rest));
        }
        ready_.notify_one();
    }

    std::map<SInt16, OpenFile> files;  // by the queue's holder only
    std::map<dev_t, SInt16> volumes;   // by the queue's holder only
    std::map<SInt16, UInt32> volumeBlockSizes;

private:
    bool idleLocked() const { return jobs_.empty() && !busy_; }

    void postLocked(std::function<void()> job) {
        if (!worker_.joinable()) worker_ = std::thread([this] { loop(); });
        jobs_.push_back(std::move(job));
    }

    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                busy_ = false;
                ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
                busy_ = true;
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::thread worker_;
    bool busy_ = false;
    bool stopping_ = false;
};

IOQueue& Queue() {
    static IOQueue queue;
    return queue;
}

std::atomic<SInt32> gBlockSizeOverride{0};

OpenFile* Find(SInt16 refNum) {
    auto& files = Queue().files;
    auto it = files.find(refNum);
    return it == files.end() ? nullptr : &it->second;
}

SInt32 FileLength(const OpenFile& file) {
    struct stat st {};
    return fstat(file.fd, &st) == 0 ? SInt32(st.st_size) : -1;
}

// The absolute position a request or SetFPos names; negative when it is invalid.
SInt64 ResolvePosition(const OpenFile& file, SInt16 mode, SInt32 offset) {
    switch (mode & 3) {
        case fsAtMark: return file.mark;
        case fsFromStart: return offset;
        case fsFromLEOF: return SInt64(FileLength(file)) + offset;
        default: return SInt64(file.mark) + offset;
    }
}

// Bytes a request may transfer before an injected failure stops it.
SInt32 AllowedCount(const OpenFile& file, SInt64 position, SInt32 count) {
    if (file.failAt < 0 || position + count <= file.failAt) return count;
    return SInt32(std::max<SInt64>(0, file.failAt - position));
}

// One request as resolved when it starts: where it transfers and how many bytes it may.
struct Request {
    ParamBlockRec* pb;
    bool writing;
    SInt64 position = 0;
    SInt32 allowed = 0;
    bool started = false;  // resolved already, by the caller's attempt
};

// Resolves the request's position and the bytes it may move; an error ends it at once.
OSErr Begin(Request& request) {
    ParamBlockRec* pb = request.pb;
    pb->ioActCount = 0;
    OpenFile* file = Find(pb->ioRefNum);
    if (!file) return rfNumErr;
    ++file->requests;
    request.position = ResolvePosition(*file, pb->ioPosMode, pb->ioPosOffset);
    if (request.position < 0 || pb->ioReqCount < 0) return posErr;
    request.allowed = AllowedCount(*file, request.position, pb->ioReqCount);
    return noErr;
}

ssize_t TransferSome(int fd, const Request& request, bool nowait) {
    ParamBlockRec* pb = request.pb;
    iovec chunk{pb->ioBuffer + pb->ioActCount, std::size_t(request.allowed - pb->ioActCount)};
    off_t at = off_t(request.position + pb->ioActCount);
    int flags = nowait ? RWF_NOWAIT : 0;
    return request.writing ? pwritev2(fd, &chunk, 1, at, flags) : preadv2(fd, &chunk, 1, at, flags);
}

// Moves the request's bytes from ioActCount on. With `nowait`, stops at the first byte the
// system cannot move without waiting for the disk and answers none, so that the I/O thread
// does the rest. A file system that cannot tell for buffered writes gets them done in place:
// they only copy into the system's cache.
std::optional<OSErr> Continue(Request& request, bool nowait) {
    ParamBlockRec* pb = request.pb;
    OpenFile* file = Find(pb->ioRefNum);
    if (!file) return rfNumErr;
    OSErr err = noErr;
    while (pb->ioActCount < request.allowed) {
        ssize_t n = TransferSome(file->fd, request, nowait);
        if (n < 0 && errno == EOPNOTSUPP && nowait && request.writing) {
            nowait = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && nowait && (errno == EAGAIN || errno == EOPNOTSUPP)) return std::nullopt;
        if (n <= 0) {
            err = n < 0 ? ioErr : eofErr;
            break;
        }
        pb->ioActCount += SInt32(n);
    }
    file->mark = SInt32(request.position + pb->ioActCount);
    if (err == noErr && request.allowed < pb->ioReqCount) err = ioErr;
    return err;
}

OSErr Perform(ParamBlockRec* pb, bool writing) {
    Request request{pb, writing};
    OSErr err = Begin(request);
    return err != noErr ? err : *Continue(request, false);
}

void Complete(ParamBlockRec* pb, OSErr result) {
    __atomic_store_n(&pb->ioResult, result, __ATOMIC_RELEASE);
}

// The request is done at once when the queue is idle and the system has what it needs at
// hand; otherwise the I/O thread finishes it, and ioResult stays positive until then.
OSErr Issue(ParamBlockRec* pb, bool writing) {
    __atomic_store_n(&pb->ioResult, OSErr(1), __ATOMIC_RELEASE);
    auto request = std::make_shared<Request>(Request{pb, writing});
    Queue().runOrQueue(
        [request] {
            request->started = true;
            OSErr err = Begin(*request);
            std::optional<OSErr> done = err != noErr ? std::optional(err) : Continue(*request, true);
            if (done) Complete(request->pb, *done);
            return done.has_value();
        },
        [request] {
            OSErr err = request->started ? noErr : Begin(*request);
            Complete(request->pb, err != noErr ? err : *Continue(*request, false));
        });
    return noErr;
}

OSErr IssueAndWait(ParamBlockRec* pb, bool writing) {
    OSErr result = Queue().run([pb, writing] { return Perform(pb, writing); });
    Complete(pb, result);
    return result;
}

SInt16 NextRefNum() {
    SInt16 refNum = 1;
    while (Queue().files.count(refNum)) ++refNum;
    return refNum;
}

}  // namespace

OSErr PBReadAsync(ParmBlkPtr pb) {
    return Issue(pb, false);
}
OSErr PBWriteAsync(ParmBlkPtr pb) {
    return Issue(pb, true);
}
OSErr PBReadSync(ParmBlkPtr pb) {
    return IssueAndWait(pb, false);
}
OSErr PBWriteSync(ParmBlkPtr pb) {
    return IssueAndWait(pb, true);
}

OSErr SetFPos(SInt16 refNum, SInt16 posMode, SInt32 posOffset) {
    return Queue().run([=]() -> OSErr {
        OpenFile* file = Find(refNum);
        if (!file) return rfNumErr;
        SInt64 position = ResolvePosition(*file, posMode, posOffset);
        if (position < 0) return posErr;
        SInt32 length = FileLength(*file);
        if (position > length) {
            file->mark = length;
            return eofErr;
        }
        file->mark = SInt32(position);
        return noErr;
    });
}

OSErr GetFPos(SInt16 refNum, SInt32* filePos) {
    return Queue().run([=]() -> OSErr {
        OpenFile* file = Find(refNum);
        if (!file) return rfNumErr;
        *filePos = file->mark;
        return noErr;
    });
}

OSErr GetEOF(SInt16 refNum, SInt32* logEOF) {
    return Queue().run([=]() -> OSErr {
        OpenFile* file = Find(refNum);
        if (!file) return rfNumErr;
        SInt32 length = FileLength(*file);
        if (length < 0) return ioErr;
        *logEOF = length;
        return noErr;
    });
}

OSErr SetEOF(SInt16 refNum, SInt32 logEOF) {
    return Queue().run([=]() -> OSErr {
        OpenFile* file = Find(refNum);
        if (!file) return rfNumErr;
        if (logEOF < 0) return posErr;
        return ftruncate(file->fd, logEOF) == 0 ? noErr : ioErr;
    });
}

OSErr GetVRefNum(SInt16 refNum, SInt16* vRefNum) {
    return Queue().run([=]() -> OSErr {
        OpenFile* file = Find(refNum);
        if (!file) return rfNumErr;
        struct stat st {};
        struct statvfs vfs {};
        if (fstat(file->fd, &st) != 0 || fstatvfs(file->fd, &vfs) != 0) return ioErr;
        auto& volumes = Queue().volumes;
        auto it = volumes.find(st.st_dev);
        if (it == volumes.end()) it = volumes.emplace(st.st_dev, SInt16(-1 - SInt16(volumes.size()))).first;
        Queue().volumeBlockSizes[it->second] = UInt32(vfs.f_bsize);
        *vRefNum = it->second;
        return noErr;
    });
}

OSErr GetVolumeAllocationBlockSize(SInt16 vRefNum, UInt32* blockSize) {
    SInt32 override = gBlockSizeOverride;
    if (override < 0) return paramErr;
    return Queue().run([=]() -> OSErr {
        auto& sizes = Queue().volumeBlockSizes;
        auto it = sizes.find(vRefNum);
        if (it == sizes.end()) return paramErr;
        *blockSize = override > 0 ? UInt32(override) : it->second;
        return noErr;
    });
}

OSErr FSOpenDataFork(const char* path, SInt8 permission, SInt16* refNum) {
    int flags = permission == fsRdPerm ? O_RDONLY : permission == fsWrPerm ? O_WRONLY : O_RDWR;
    int fd = open(path, flags | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? fnfErr : errno == EACCES ? permErr : ioErr;
    return Queue().run([=]() -> OSErr {
        SInt16 assigned = NextRefNum();
        Queue().files.emplace(assigned, OpenFile{fd});
        *refNum = assigned;
        return noErr;
    });
}

OSErr FSCreateDataFork(const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno == ENOENT ? dirNFErr : ioErr;
    close(fd);
    return noErr;
}

OSErr FSClose(SInt16 refNum) {
    return Queue().run([=]() -> OSErr {
        OpenFile* file = Find(refNum);
        if (!file) return rfNumErr;
        int rc = close(file->fd);
        Queue().files.erase(refNum);
        return rc == 0 ? noErr : ioErr;
    });
}

namespace carbon_testing {

void FailFileIOAt(SInt16 refNum, SInt32 offset) {
    Queue().run([=] {
        if (OpenFile* file = Find(refNum)) file->failAt = offset;
    });
}

void SetAllocationBlockSize(SInt32 blockSize) {
    gBlockSizeOverride = blockSize;
}

int IssuedRequestCount(SInt16 refNum) {
    return Queue().run([=] {
        OpenFile* file = Find(refNum);
        return file ? file->requests : 0;
    });
}

}  // namespace carbon_testing
