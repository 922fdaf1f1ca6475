/*
 * Turns byte counts into the progress window's bar. EstimatedWork prices each entry from sizes on
 * disk before the walk. A WalkProgress sums those prices as entries begin and adds the bytes
 * reported inside the current entry. Calls run beginEntry for each entry, then advanced for its
 * bytes and askNow at its check points; both drawing and cancel checks are rate-limited with a
 * coarse monotonic clock.
 */
#include "patcher/manifest/WalkProgress.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>

#include "patcher/core/ProgressWindowController.h"
#include "patcher/manifest/FileOperationInfo.h"

namespace {

// A regular file's size; anything else reads and writes nothing worth counting.
std::uint64_t SizeOf(const std::string& path) {
    struct stat st {};
    // lstat, so a symlink counts 0 rather than its target's size; a missing file also counts 0.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// Milliseconds are all a drawing needs; the coarse clock is read without entering the kernel.
std::chrono::nanoseconds CoarseNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

std::uint64_t EstimatedWork(const FileOperationInfo& info, const std::string& source) {
    const bool checked = !IsAbsentValue(info.beforePatch);
    switch (ParseFileOperation(info.operation)) {
        case FileOperation::Add: return kEntryWork + SizeOf(source);
        case FileOperation::Overwrite:
        case FileOperation::BlindOverwrite: return kEntryWork + SizeOf(info.destinationPath) + SizeOf(source);
        // A patch reads the installed file and writes about as much again, so a 10 MiB file is
        // priced at 64 KiB + 20 MiB.
        case FileOperation::Patch: return kEntryWork + 2 * SizeOf(info.destinationPath);
        case FileOperation::Remove:
        // Remove and Rename read the installed file only when a before-patch digest is to be
        // checked.
        case FileOperation::Rename: return kEntryWork + (checked ? SizeOf(info.destinationPath) : 0);
        default: return kEntryWork;
    }
}

WalkProgress::WalkProgress(ProgressWindowController& window, std::uint64_t total) : window_(window) {
    // At least 1, so an empty walk never sets a zero-size bar.
    window_.setWorkSize(std::max<std::uint64_t>(total, 1));
}

std::uint64_t WalkProgress::done() const {
    // The current entry's share is capped at its estimate: an estimate of 100 with 150 bytes
    // reported counts 100.
    return before_ + std::min(entry_, estimate_);
}

void WalkProgress::beginEntry(std::uint64_t estimate) {
    before_ += estimate_;
    estimate_ = estimate;
    entry_ = 0;
    lastAsked_.reset();
    window_.setWorkDone(done(), false);
    lastDrawn_ = CoarseNow();
}

void WalkProgress::advanced(std::uint64_t bytes) {
    entry_ += bytes;
    const std::chrono::nanoseconds now = CoarseNow();
    if (now - lastDrawn_ < kDrawInterval) return;
    lastDrawn_ = now;
    window_.setWorkDone(done());
}

bool WalkProgress::askNow() {
    if (entry_ < kAskFrom) return false;
    const std::chrono::nanoseconds now = CoarseNow();
    if (lastAsked_ && now - *lastAsked_ < kDrawInterval) return false;
    lastAsked_ = now;
    return true;
}
