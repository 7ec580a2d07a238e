// Entries inflated side by side, in the test mode's unpack and in an update.
//
// The calling thread walks the package in order: it decides where each entry goes and makes its
// output (folders are made there, in order; an update's archive places are decided there, in
// order), hands the entry to a lane, and reports the entries in package order, relaying
// each one's progress as the lane sends it and committing its output once it is whole. Where
// each call of the file system is a round trip (FileSystem::CallsAreRoundTrips: Windows), a plain
// file's output is made by its lane instead, and in an unpack renamed into place there once whole:
// those are most of the calls of a small file, and with them on the lanes the calling thread no
// longer sets the pace of a package of many small files (an update's staged file is committed on
// the calling thread, in order, which hands its open handle to the flush batch and costs no call
// of the system). A lane is a thread with its own handle of the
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
  // An archive-bound entry's output, made on the calling thread in package order; for a plain
  // file, made by the lane from `disk` (the lane also commits it). Null once the job is done:
  // the output could not be made, the entry fails.
  std::unique_ptr<EntryOutput> output;
  DiskTarget disk;      // a plain file's output, for the lane to make (path empty: none)
  bool handed = false;  // given to a lane: the calling thread waits for it to be done
  std::string nameKey;  // its file's name as Windows reads it
  // Written by the lane under the lanes' lock, read by the calling thread under it.
  std::vector<uint32_t> percents;
  bool done = false;
  InflateOutcome outcome = InflateOutcome::complete;
  std::exception_ptr error;
  platform::FileFailure openFailure;  // why the output could not be made
  // For a plain file: whether the lane's commit put it in place (staged it), and why not.
  bool committed = false;
  platform::FileFailure commitFailure;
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
      // A plain file's output is made here and, in an unpack, renamed into place here once
      // whole: on Windows each of those calls is a round trip to the system that the calling
      // thread would otherwise make for every file in turn. What the lane makes becomes
      // `job.output` only under the lock, with `done`.
      std::unique_ptr<EntryOutput> made;
      bool committed = false;
      platform::FileFailure openFailure;
      platform::FileFailure commitFailure;
      try {
        EntryOutput* output = job.output.get();
        if (!output) {
          platform::ClearLastFileFailure();
          made = job.disk.Open();
          if (!made) openFailure = platform::LastFileFailure();
          output = made.get();
        }
        if (output) {
          auto progress = [&](uint32_t percent) {
            std::lock_guard<std::mutex> held(mutex_);
            if (stopping_) throw Abandoned();
            if (reportProgress_) job.percents.push_back(percent);
            news_.notify_all();
          };
          outcome = InflateStream(package, entry.dataOffset, entry.packedSize, entry.unpackedSize,
                                  in.get(), out.get(), *output, progress);
          if (made && outcome == InflateOutcome::complete && job.disk.CommittedByItsLane()) {
            platform::ClearLastFileFailure();
            committed = made->Commit();
            if (!committed) commitFailure = platform::LastFileFailure();
          }
        }
      } catch (const Abandoned&) {
        // No one waits for this entry any more; what it made is removed with its job.
        std::lock_guard<std::mutex> held(mutex_);
        if (made) job.output = std::move(made);
        return;
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> held(mutex_);
        if (made) job.output = std::move(made);
        job.outcome = outcome;
        job.error = error;
        job.openFailure = openFailure;
        job.committed = committed;
        job.commitFailure = commitFailure;
        job.done = true;
        const bool unmade = !job.output && !error;
        if (error || unmade || outcome != InflateOutcome::complete ||
            (job.output && job.disk.CommittedByItsLane() && !committed)) {
          failed_ = true;
        }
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
                                 const EntryApplied& applied, int laneCount) {
  // In an update the first entry that fails ends the walk with its result; an unpack tries every
  // entry and counts the failures.
  const bool update = intoArchive;
  // Each lane reads the package through a handle of its own. Should one not open, the entries_
  // are applied on this thread alone, as with one lane.
  std::vector<std::unique_ptr<platform::File>> packages;
  for (int lane = 0; lane < laneCount; ++lane) {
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
  const std::size_t mostOpen = 2 * static_cast<std::size_t>(laneCount);
  // Where each call of the file system is a round trip (Windows), the lanes make the plain files
  // and rename them into place, side by side; elsewhere this thread does, in order, since files
  // made in one folder from many threads at once wait for each other's hold of the folder.
  const bool lanesMakeFiles = fileSystem_.CallsAreRoundTrips();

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
        OutputPlace place = PlaceOutput(entry, target);
        job.output = std::move(place.archiveOutput);
        if (!place.disk.path.empty()) {
          if (lanesMakeFiles) {
            job.disk = std::move(place.disk);
          } else {
            job.output = place.disk.Open();
          }
        }
        if (!job.output && job.disk.path.empty()) job.openFailure = platform::LastFileFailure();
      } catch (...) {
        job.error = std::current_exception();  // thrown in its turn, as one at a time would
        stopped = true;
      }
      job.handed = job.output || !job.disk.path.empty();
      if (!job.handed && update) stopped = true;
      if (job.handed) {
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
    if (job.handed) {
      std::size_t taken = 0;
      bool ended = false;
      while (!ended) {
        ended = lanes.Wait(job, taken, percents);
        for (uint32_t percent : percents)
          Notify(kEventProgress, &percent);
      }
    }
    // The first error in package order is the one thrown; the lanes stop on the way out. In an
    // unpack an entry after it stands only if a lane had made it whole, and none is left half
    // made (a folder made for one of them stays, empty); an update is rolled back as a whole.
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
    } else if (job.disk.CommittedByItsLane()) {
      if (!job.committed) {
        result = Fail(kResultEntryFailed, entry.Path(), entry.Path() + " cannot be put in place",
                      job.commitFailure);
      }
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
    if (job.handed) openNames.erase(openNames.find(job.nameKey));
    open.pop_front();
  }
  return failures == 0 ? kResultApplied : kResultEntryFailed;
}

}  // namespace package
