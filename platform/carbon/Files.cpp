#include "platform/carbon/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace {

struct OpenFile {
    int fd;
    SInt32 mark = 0;
    SInt32 failAt = -1;
    int requests = 0;
};

// All file work runs on one I/O thread, in the order it was asked for; the file table is
// touched only there. Synchronous calls queue behind the asynchronous ones and wait.
class IOQueue {
public:
    ~IOQueue()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_one();
        if (worker_.joinable())
            worker_.join();
    }

    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(mutex_);
            if (!worker_.joinable())
                worker_ = std::thread([this] { loop(); });
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

    template <typename F>
    auto run(F fn) -> decltype(fn())
    {
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto result = task.get_future();
        post([&task] { task(); });
        return result.get();
    }

    std::map<SInt16, OpenFile> files;  // I/O thread only
    std::map<dev_t, SInt16> volumes;   // I/O thread only
    std::map<SInt16, UInt32> volumeBlockSizes;

private:
    void loop()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty())
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::thread worker_;
    bool stopping_ = false;
};

IOQueue& Queue()
{
    static IOQueue queue;
    return queue;
}

std::atomic<SInt32> gBlockSizeOverride{0};

OpenFile* Find(SInt16 refNum)
{
    auto& files = Queue().files;
    auto it = files.find(refNum);
    return it == files.end() ? nullptr : &it->second;
}

SInt32 FileLength(const OpenFile& file)
{
    struct stat st {};
    return fstat(file.fd, &st) == 0 ? SInt32(st.st_size) : -1;
}

// The absolute position a request or SetFPos names; negative when it is invalid.
SInt64 ResolvePosition(const OpenFile& file, SInt16 mode, SInt32 offset)
{
    switch (mode & 3) {
    case fsAtMark: return file.mark;
    case fsFromStart: return offset;
    case fsFromLEOF: return SInt64(FileLength(file)) + offset;
    default: return SInt64(file.mark) + offset;
    }
}

// Bytes a request may transfer before an injected failure stops it.
SInt32 AllowedCount(const OpenFile& file, SInt64 position, SInt32 count)
{
    if (file.failAt < 0 || position + count <= file.failAt)
        return count;
    return SInt32(std::max<SInt64>(0, file.failAt - position));
}

template <typename Transfer>
OSErr TransferAll(int fd, Ptr buffer, SInt32 count, SInt64 position, SInt32* done, Transfer transfer)
{
    *done = 0;
    while (*done < count) {
        ssize_t n = transfer(fd, buffer + *done, std::size_t(count - *done), off_t(position + *done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ioErr;
        if (n == 0)
            return eofErr;
        *done += SInt32(n);
    }
    return noErr;
}

OSErr Perform(ParamBlockRec* pb, bool writing)
{
    pb->ioActCount = 0;
    OpenFile* file = Find(pb->ioRefNum);
    if (!file)
        return rfNumErr;
    ++file->requests;
    SInt64 position = ResolvePosition(*file, pb->ioPosMode, pb->ioPosOffset);
    if (position < 0 || pb->ioReqCount < 0)
        return posErr;
    SInt32 allowed = AllowedCount(*file, position, pb->ioReqCount);
    OSErr err = writing ? TransferAll(file->fd, pb->ioBuffer, allowed, position, &pb->ioActCount,
                                      [](int fd, char* b, std::size_t n, off_t at) { return pwrite(fd, b, n, at); })
                        : TransferAll(file->fd, pb->ioBuffer, allowed, position, &pb->ioActCount,
                                      [](int fd, char* b, std::size_t n, off_t at) { return pread(fd, b, n, at); });
    file->mark = SInt32(position + pb->ioActCount);
    if (err == noErr && allowed < pb->ioReqCount)
        err = ioErr;
    return err;
}

void Complete(ParamBlockRec* pb, OSErr result)
{
    __atomic_store_n(&pb->ioResult, result, __ATOMIC_RELEASE);
}

OSErr Issue(ParamBlockRec* pb, bool writing)
{
    __atomic_store_n(&pb->ioResult, OSErr(1), __ATOMIC_RELEASE);
    Queue().post([pb, writing] { Complete(pb, Perform(pb, writing)); });
    return noErr;
}

OSErr IssueAndWait(ParamBlockRec* pb, bool writing)
{
    OSErr result = Queue().run([pb, writing] { return Perform(pb, writing); });
    Complete(pb, result);
    return result;
}

SInt16 NextRefNum()
{
    SInt16 refNum = 1;
    while (Queue().files.count(refNum))
        ++refNum;
    return refNum;
}

}  // namespace

OSErr PBReadAsync(ParmBlkPtr pb) { return Issue(pb, false); }
OSErr PBWriteAsync(ParmBlkPtr pb) { return Issue(pb, true); }
OSErr PBReadSync(ParmBlkPtr pb) { return IssueAndWait(pb, false); }
OSErr PBWriteSync(ParmBlkPtr pb) { return IssueAndWait(pb, true); }

OSErr SetFPos(SInt16 refNum, SInt16 posMode, SInt32 posOffset)
{
    return Queue().run([=]() -> OSErr {
        OpenFile* file = Find(refNum);
        if (!file)
            return rfNumErr;
        SInt64 position = ResolvePosition(*file, posMode, posOffset);
        if (position < 0)
            return posErr;
        SInt32 length = FileLength(*file);
        if (position > length) {
            file->mark = length;
            return eofErr;
        }
        file->mark = SInt32(position);
        return noErr;
    });
}

OSErr GetFPos(SInt16 refNum, SInt32* filePos)
{
    return Queue().run([=]() -> OSErr {
        OpenFile* file = Find(refNum);
        if (!file)
            return rfNumErr;
        *filePos = file->mark;
        return noErr;
    });
}

OSErr GetEOF(SInt16 refNum, SInt32* logEOF)
{
    return Queue().run([=]() -> OSErr {
        OpenFile* file = Find(refNum);
        if (!file)
            return rfNumErr;
        SInt32 length = FileLength(*file);
        if (length < 0)
            return ioErr;
        *logEOF = length;
        return noErr;
    });
}

OSErr SetEOF(SInt16 refNum, SInt32 logEOF)
{
    return Queue().run([=]() -> OSErr {
        OpenFile* file = Find(refNum);
        if (!file)
            return rfNumErr;
        if (logEOF < 0)
            return posErr;
        return ftruncate(file->fd, logEOF) == 0 ? noErr : ioErr;
    });
}

OSErr GetVRefNum(SInt16 refNum, SInt16* vRefNum)
{
    return Queue().run([=]() -> OSErr {
        OpenFile* file = Find(refNum);
        if (!file)
            return rfNumErr;
        struct stat st {};
        struct statvfs vfs {};
        if (fstat(file->fd, &st) != 0 || fstatvfs(file->fd, &vfs) != 0)
            return ioErr;
        auto& volumes = Queue().volumes;
        auto it = volumes.find(st.st_dev);
        if (it == volumes.end())
            it = volumes.emplace(st.st_dev, SInt16(-1 - SInt16(volumes.size()))).first;
        Queue().volumeBlockSizes[it->second] = UInt32(vfs.f_bsize);
        *vRefNum = it->second;
        return noErr;
    });
}

OSErr GetVolumeAllocationBlockSize(SInt16 vRefNum, UInt32* blockSize)
{
    SInt32 override = gBlockSizeOverride;
    if (override < 0)
        return paramErr;
    return Queue().run([=]() -> OSErr {
        auto& sizes = Queue().volumeBlockSizes;
        auto it = sizes.find(vRefNum);
        if (it == sizes.end())
            return paramErr;
        *blockSize = override > 0 ? UInt32(override) : it->second;
        return noErr;
    });
}

OSErr FSOpenDataFork(const char* path, SInt8 permission, SInt16* refNum)
{
    int flags = permission == fsRdPerm ? O_RDONLY : permission == fsWrPerm ? O_WRONLY : O_RDWR;
    int fd = open(path, flags | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? fnfErr : errno == EACCES ? permErr : ioErr;
    return Queue().run([=]() -> OSErr {
        SInt16 assigned = NextRefNum();
        Queue().files.emplace(assigned, OpenFile{fd});
        *refNum = assigned;
        return noErr;
    });
}

OSErr FSCreateDataFork(const char* path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == ENOENT ? dirNFErr : ioErr;
    close(fd);
    return noErr;
}

OSErr FSClose(SInt16 refNum)
{
    return Queue().run([=]() -> OSErr {
        OpenFile* file = Find(refNum);
        if (!file)
            return rfNumErr;
        int rc = close(file->fd);
        Queue().files.erase(refNum);
        return rc == 0 ? noErr : ioErr;
    });
}

namespace carbon_testing {

void FailFileIOAt(SInt16 refNum, SInt32 offset)
{
    Queue().run([=] {
        if (OpenFile* file = Find(refNum))
            file->failAt = offset;
    });
}

void SetAllocationBlockSize(SInt32 blockSize) { gBlockSizeOverride = blockSize; }

int IssuedRequestCount(SInt16 refNum)
{
    return Queue().run([=] {
        OpenFile* file = Find(refNum);
        return file ? file->requests : 0;
    });
}

}  // namespace carbon_testing
