// Entries inflated side by side, in the test mode's unpack and in an update.
//
// The calling thread walks the package in order: it opens each entry's output (folders are made
// there, in order; an update's archive places are decided there, in order), hands the entry to a
// lane, and reports the entries in package order, relaying each one's progress as the lane sends
// it and committing its output once it is whole. A lane is a thread with its own handle of the
// package and its own two buffers, so memory is that of the lanes, whatever the package's size; at
// most twice as many entries as lanes are open at a time. Two things are left to the calling
// thread alone, with no lane busy: a delta entry (its base is a file or an archive record an
// earlier entry may have just written) and an entry whose file or archive name is that of one
// still open (the later one must land last, and in the archive it may take the earlier one's
// place).
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "archive/NameKey.h"
#include "package/ArchiveRouting.h"
#include "package/EntryOutput.h"
#include "package/EntryWriter.h"
#include "package/InflateStream.h"
#include "package/PackageFormat.h"
#include "platform/FileFailure.h"
#include "platform/WindowsNames.h"

namespace package {

namespace {

// One entry on its way through a lane.
struct Job {
  std::size_t index = 0;
  std::unique_ptr<EntryOutput> output;  // null: the output could not be made, the entry fails
  std::string nameKey;                  // its file's name as Windows reads it
  // Written by the lane under the lanes' lock, read by the calling thread under it.
  std::vector<uint32_t> percents;
  bool done = false;
  InflateOutcome outcome = InflateOutcome::complete;
  std::exception_ptr error;
  platform::FileFailure openFailure;  // why the output could not be made
};

// Thrown inside a lane's inflate to stop it once the unpack is abandoned.
struct Abandoned {};

// The lanes: threads that take jobs in the order given and inflate each into its output.
class Lanes {
 public:
  Lanes(std::vector<std::unique_ptr<platform::File>> packages, bool reportProgress)
      : reportProgress_(reportProgress) {
    for (auto& package : packages) {
      threads_.emplace_back([this, package = std::move(package)]() mutable { Apply(*package); });
    }
  }
  // Stops every lane (an entry being inflated is given up) and waits for the threads.
  ~Lanes() {
    {
      std::lock_guard<std::mutex> held(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_)
      thread.join();
  }
  Lanes(const Lanes&) = delete;
  Lanes& operator=(const Lanes&) = delete;

  void Hand(Job& job, const PackageEntry& entry) {
    {
      std::lock_guard<std::mutex> held(mutex_);
      waiting_.push_back({&job, &entry});
    }
    work_.notify_one();
  }

  // Whether a job has ended with an error or a stream that did not inflate cleanly.
  bool AnyFailed() {
    std::lock_guard<std::mutex> held(mutex_);
    return failed_;
  }

  // Waits until `job` has news: percentages not yet taken (appended to `percents`, from
  // `taken` on) or its end. True once it has ended and everything was taken.
  bool Wait(Job& job, std::size_t& taken, std::vector<uint32_t>& percents) {
    std::unique_lock<std::mutex> held(mutex_);
    news_.wait(held, [&] { return job.done || job.percents.size() > taken; });
    percents.assign(job.percents.begin() + static_cast<std::ptrdiff_t>(taken), job.percents.end());
    taken = job.percents.size();
    return job.done;
  }

 private:
  struct Waiting {
    Job* job;
    const PackageEntry* entry;
  };

  void Apply(platform::File& package) {
    const auto in = std::make_unique_for_overwrite<uint8_t[]>(package_format::kChunkSize);
    const auto out = std::make_unique_for_overwrite<uint8_t[]>(package_format::kChunkSize);
    for (;;) {
      Waiting next;
      {
        std::unique_lock<std::mutex> held(mutex_);
        work_.wait(held, [&] { return stopping_ || !waiting_.empty(); });
        if (stopping_) return;
        next = waiting_.front();
        waiting_.pop_front();
      }
      Job& job = *next.job;
      const PackageEntry& entry = *next.entry;
      InflateOutcome outcome = InflateOutcome::damaged;
      std::exception_ptr error;
      try {
        auto progress = [&](uint32_t percent) {
          std::lock_guard<std::mutex> held(mutex_);
          if (stopping_) throw Abandoned();
          if (reportProgress_) job.percents.push_back(percent);
          news_.notify_all();
        };
        outcome = InflateStream(package, entry.dataOffset, entry.packedSize, entry.unpackedSize,
                                in.get(), out.get(), *job.output, progress);
      } catch (const Abandoned&) {
        return;  // no one waits for this entry any more
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> held(mutex_);
        job.outcome = outcome;
        job.error = error;
        job.done = true;
        if (error || outcome != InflateOutcome::complete) failed_ = true;
      }
      news_.notify_all();
    }
  }

  const bool reportProgress_;
  std::mutex mutex_;
  std::condition_variable work_;  // a job is waiting, or the lanes stop
  std::condition_variable news_;  // a job sent progress or ended
  std::deque<Waiting> waiting_;
  bool stopping_ = false;
  bool failed_ = false;  // see AnyFailed
  std::vector<std::thread> threads_;
};

}  // namespace

std::string EntryWriter::LandingKeyOf(const PackageEntry& entry) const {
  const std::string relativePath = entry.Path();
  if (intoArchive && IsArchiveBound(relativePath))
    return "archive " + archive::NameKey(relativePath);
  return "file " + platform::ReadWindowsPath(entry.DiskPath()).key;
}

int EntryWriter::WriteSideBySide(platform::File& packageFile, const std::string& target,
                                 const EntryApplied& applied) {
  // In an update the first entry that fails ends the walk with its result; an unpack tries every
  // entry and counts the failures.
  const bool update = intoArchive;
  // Each lane reads the package through a handle of its own. Should one not open, the entries_
  // are applied on this thread alone, as with one lane.
  std::vector<std::unique_ptr<platform::File>> packages;
  for (int lane = 0; lane < lanes_; ++lane) {
    auto package = std::make_unique<platform::File>(package_.PackageFiles());
    if (!package->Open(package_.GetPackagePath(),
                       platform::open_flags::modeRead | platform::open_flags::shareDenyNone)) {
      return WriteOneAtATime(packageFile, target, applied);
    }
    packages.push_back(std::move(package));
  }

  // Declared before the lanes, so that the lanes have stopped before an output of theirs goes.
  std::deque<Job> open;
  std::multiset<std::string> openNames;
  Lanes lanes(std::move(packages), callback_ != nullptr);
  const std::size_t mostOpen = 2 * static_cast<std::size_t>(lanes_);

  int failures = 0;
  bool stopped = false;  // an entry failed to open: no later one is opened
  std::size_t next = 0;  // the first entry not yet handed out
  std::vector<uint32_t> percents;
  while (next < entries_.size() || !open.empty()) {
    // Hand out entries_ while there is room, up to one that must wait for the lanes to be idle.
    // Once an entry has failed, none is opened after it: its failure decides the result, and an
    // update's archive and journal are left as that failure left them, for the rollback.
    while (next < entries_.size() && open.size() < mostOpen && !stopped &&
           !(update && lanes.AnyFailed())) {
      const PackageEntry& entry = entries_[next];
      if (entry.delta.IsDelta()) break;
      std::string nameKey = LandingKeyOf(entry);
      if (openNames.count(nameKey) != 0) break;
      Job& job = open.emplace_back();
      job.index = next++;
      try {
        job.output = OpenOutput(entry, target);
        if (!job.output) job.openFailure = platform::LastFileFailure();
      } catch (...) {
        job.error = std::current_exception();  // thrown in its turn, as one at a time would
        stopped = true;
      }
      if (!job.output && update) stopped = true;
      if (job.output) {
        job.nameKey = std::move(nameKey);
        openNames.insert(job.nameKey);
        lanes.Hand(job, entry);
      } else {
        job.done = true;  // never handed out: nothing else touches it
      }
    }
    if (open.empty()) {
      // A delta entry, or a name met again: on this thread, with no lane busy.
      const int result = WriteAndTell(packageFile, next++, target, applied);
      if (result == kResultApplied) continue;
      if (update) return result;
      ++failures;
      continue;
    }

    // The oldest open entry, told as if it were the only one.
    Job& job = open.front();
    const PackageEntry& entry = entries_[job.index];
    Notify(kEventEntryBegins, &entry);
    if (job.output) {
      std::size_t taken = 0;
      bool ended = false;
      while (!ended) {
        ended = lanes.Wait(job, taken, percents);
        for (uint32_t percent : percents)
          Notify(kEventProgress, &percent);
      }
    }
    // The first error in package order is the one thrown; the lanes stop on the way out. In an
    // unpack the entries_ after it leave no file (a folder made for one of them stays, empty); an
    // update is rolled back as a whole.
    if (job.error) std::rethrow_exception(job.error);
    int result = kResultApplied;
    if (!job.output) {
      result = Fail(kResultEntryFailed, entry.Path(), entry.Path() + " cannot be written",
                    job.openFailure);
    } else if (job.outcome != InflateOutcome::complete) {
      streamDamaged_ = true;
      result =
          Fail(kResultBadPackage, entry.Path(),
               "the stream of " + entry.Path() + " is damaged (" + Describe(job.outcome) + ")");
    } else {
      platform::ClearLastFileFailure();
      if (!job.output->Commit()) {
        result =
            Fail(kResultEntryFailed, entry.Path(), entry.Path() + " cannot be put in place", true);
      }
    }
    if (result == kResultApplied) {
      if (applied) applied(entry);
      Notify(kEventEntryApplied, &entry);
    } else if (update) {
      return result;
    } else {
      ++failures;
    }
    if (job.output) openNames.erase(openNames.find(job.nameKey));
    open.pop_front();
  }
  return failures == 0 ? kResultApplied : kResultEntryFailed;
}

}  // namespace package
