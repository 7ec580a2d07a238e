// Journals that recovery must not trust, made from a real one that a crash before the commit left:
// none changes the archive but as a whole rollback.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "archive/journal/JournalRecovery.h"
#include "archive/tests/ArchiveJournalFixture.h"

namespace {

using namespace journal_testing;

// Journals that recovery must not trust, made from a real one caught before the commit. Apart
// from the torn record beyond the count, none may change a byte of the archive.
TEST_F(ArchiveJournalTest, HostileJournalsAreAppliedWholeOrNotAtAll) {
  // One way to spoil the crashed pair: mutate edits both byte arrays in place, and either may be
  // left as it is.
  struct Case {
    const char* name;
    std::function<void(Bytes& journal, Bytes& archive)> mutate;
    archive::RecoveryResult expected;
    // True where the result is damaged: the journal stays on disk, while a discarded or rolled
    // back one is deleted.
    bool journalKept;
  };
  // Encodes the changed header back over the copy that counts, so it still decodes and recovery
  // gets as far as comparing its fields with the records.
  auto rewriteHeader = [](Bytes& journal, const std::function<void(jf::Header&)>& change) {
    auto [header, at] = NewestHeaderOf(journal);
    change(header);
    jf::EncodeHeader(header, journal.data() + at);
  };
  // The result follows from how far recovery gets. Without a usable header the journal is
  // discarded. With one, a record or archive that does not fit it is damage: an originalLength of
  // kData + 100 cannot hold the record that covers kData to kData + 3000.
  const Case cases[] = {
      {"zeroed header copies",
       [](Bytes& j, Bytes&) { std::fill(j.begin(), j.begin() + jf::kFirstRecordAt, 0); },
       archive::RecoveryResult::discardedInvalid, false},
      {"header cut short", [](Bytes& j, Bytes&) { j.resize(300); },
       archive::RecoveryResult::discardedInvalid, false},
      {"neither header copy's checksum matches",
       [](Bytes& j, Bytes&) {
         // Both copies need the flipped bit, since one intact copy would still be a header to
         // recover by.
         j[jf::kLengthField] ^= 1;
         j[jf::kSectorSize + jf::kLengthField] ^= 1;
       },
       archive::RecoveryResult::discardedInvalid, false},
      {"the newest copy in the sector of the other",
       [&](Bytes& j, Bytes&) {
         // Two sectors hold the copies, so kSectorSize - at is the other one: 0 gives kSectorSize,
         // and kSectorSize gives 0.
         const auto [header, at] = NewestHeaderOf(j);
         std::copy(j.begin() + static_cast<std::ptrdiff_t>(at),
                   j.begin() + static_cast<std::ptrdiff_t>(at + jf::kSectorSize),
                   j.begin() + static_cast<std::ptrdiff_t>(jf::kSectorSize - at));
         // Without this the header would still be found in its own sector and the journal would be
         // valid.
         std::fill(j.begin() + static_cast<std::ptrdiff_t>(at),
                   j.begin() + static_cast<std::ptrdiff_t>(at + jf::kSectorSize), 0);
       },
       archive::RecoveryResult::discardedInvalid, false},
      {"a counted record's original bytes altered",
       [](Bytes& j, Bytes&) { j[RecordsOf(j)[1].dataAt + 17] ^= 0x40; },
       archive::RecoveryResult::damaged, true},
      {"a counted record's offset altered",
       [](Bytes& j, Bytes&) { j[RecordsOf(j)[2].dataAt - jf::kRecordHeaderSize] ^= 1; },
       archive::RecoveryResult::damaged, true},
      {"the count covers a record that is not there",
       [&](Bytes& j, Bytes&) { rewriteHeader(j, [](jf::Header& h) { ++h.recordCount; }); },
       archive::RecoveryResult::damaged, true},
      {"the journal ends inside a counted record",
       [](Bytes& j, Bytes&) { j.resize(RecordsOf(j).back().dataAt + 10); },
       archive::RecoveryResult::damaged, true},
      {"a record past the original end",
       [&](Bytes& j, Bytes&) {
         rewriteHeader(j, [](jf::Header& h) { h.originalLength = kData + 100; });
       },
       archive::RecoveryResult::damaged, true},
      {"the archive is shorter than before the update",
       [](Bytes&, Bytes& a) { a.resize(OriginalArchive().size() - 1000); },
       archive::RecoveryResult::damaged, true},
      {"the journal of another archive with the same index",
       [](Bytes&, Bytes& a) { a = OriginalArchive(/*seed=*/2); }, archive::RecoveryResult::damaged,
       true},
      {"a torn record beyond the count",
       [](Bytes& j, Bytes&) {
         // The header's recordCount is not raised for these bytes, so they are ignored and the
         // rollback goes ahead.
         const Bytes torn = SampleBytes(5000, 3);
         j.insert(j.end(), torn.begin(), torn.end());
       },
       archive::RecoveryResult::rolledBack, false},
  };
  for (const Case& c : cases) {
    // Builds a fresh crash for each case, because the one before left its files altered or rolled
    // back.
    CrashBeforeCommit();
    Bytes journal = ReadWholeFile(CrashPath() + archive::kJournalSuffix);
    Bytes archive = ReadWholeFile(CrashPath());
    c.mutate(journal, archive);
    WriteWholeFile(CrashPath() + archive::kJournalSuffix, journal);
    WriteWholeFile(CrashPath(), archive);

    const archive::RecoveryResult result = archive::RecoverArchive(files_, CrashPath());
    EXPECT_STREQ(Describe(result), Describe(c.expected)) << c.name;
    // Here archive holds the bytes after mutate, so a refused journal must leave even a shortened
    // or exchanged archive exactly as it was found.
    EXPECT_EQ(ReadWholeFile(CrashPath()),
              c.expected == archive::RecoveryResult::rolledBack ? original_ : archive)
        << c.name;
    EXPECT_EQ(files_.Exists(CrashPath() + archive::kJournalSuffix), c.journalKept) << c.name;
  }
}

}  // namespace
