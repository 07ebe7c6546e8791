#pragma once
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "container/buffered_output.h"
#include "container/encrypt_driver.h"
#include "container/engine_interface.h"
#include "container/parallel_deflater.h"
#include "container/pipeline/abandonable.h"
#include "container/source_prefetch.h"
#include "container/source_tree.h"
#include "crypto/random_pool.h"
#include "engine_v3/chunk_workers.h"
#include "engine_v3/container_format.h"

namespace qxv::engine_v3 {

// What an engine of this format writes with, beside the job's settings.
struct WriterOptions {
    KdfCost cost = kDefaultCost;
    // Tests only: every container gets this data key instead of a fresh one.
    std::optional<crypto::SecretBytes> fixedDataKey;
};

// Writes one third-format container from the files and folders of one job.
class ContainerWriter : public container::BasicContainerWriter<std::u16string> {
public:
    ContainerWriter(const container::NotifyTarget& target, container::ThrottleClock& clock, WriterOptions options);
    ~ContainerWriter() override;

    void AddInput(const std::u16string& path) override;
    void SetComment(const std::u16string& comment) override;
    // False for a comment the header cannot hold. With two helpers or more,
    // starts deriving the password key (Argon2id at the engine's cost takes
    // its memory and about a second here) while the job lists and seals the
    // files: Write needs it only for the header, which it writes last. With
    // fewer, Prepare derives it before it lists the files.
    bool SetPasswordAndCipher(const container::EncryptionSettings<std::u16string>& settings) override;
    void SetContainerPath(const std::u16string& path) override;
    void Prepare() override;
    void Write() override;
    void SendEnd(bool success) noexcept override;
    container::JobWarnings Warnings() const override { return driver_.Warnings(); }

private:
    class StreamSealer;
    // Memory the files' streams use one after the other, kept for the next.
    struct SealerBuffers {
        Bytes pending;  // plain bytes not sealed yet
        Bytes sealed;   // a small stream's chunks, before they join the output's buffer
        Bytes piece;    // a piece as read
    };

    // The entry of a source as it is stored, all but its stream.
    IndexEntry EntryOf(const container::SourceItem& source) const;
    // Seals the file's stream; its length goes to the entry.
    void WriteFile(const container::SourceItem& source, const std::u16string& path, IndexEntry& entry, uint64_t number,
                   container::BufferedOutput& out, ChunkWorkers& workers);
    // What the prefetcher does to a stored file it read ahead: its stream
    // sealed in place, its record sealed after it, and the record's plain
    // bytes after that, for the index.
    container::SourcePrefetcher::Options SealingAhead() const;
    // A stored file as SealingAhead made it, its record at offset; where the next entry's starts.
    uint64_t WriteSealedAhead(container::SourcePrefetcher::Prefetched& ahead, const std::u16string& path,
                              uint64_t offset, container::BufferedOutput& out, IndexEncoder& index);
    // The entry's record, sealed where it is made.
    void WriteRecord(container::BufferedOutput& out, const IndexEntry& entry, uint64_t number);
    void SendItemProgress(int32_t code, const std::u16string* path);
    // The header, once the password's key is derived; passwordKey when the job took it already.
    Header MakeFinalHeader(std::optional<crypto::SecretBytes> passwordKey);
    size_t FinalHeaderLength() const;

    container::Notifier notifier_;
    WriterOptions options_;
    std::vector<std::u16string> inputs_;
    std::string comment_;
    std::u16string containerPath_;
    bool compressed_ = false;
    crypto::SecretBytes dataKey_;
    std::array<uint8_t, kSaltLength> salt_{};
    std::vector<NewWrap> keyWraps_;                   // every slot but the password's
    std::vector<crypto::SecretBytes> twoFactorKeys_;  // key files given with the password
    size_t wrapCount_ = 0;                            // the password's included

    // The job's, for its stages below: made once, when the settings bring its budget.
    std::unique_ptr<container::pipeline::Workers> workers_;
    // The password's wrap key. Its derivation cannot be interrupted, so it
    // runs on a thread the job can leave when cancelled. With helpers to
    // spare, one of them waits for it meanwhile, so the job stays within its
    // budget while it lists and seals; with fewer, the job waits for it
    // before it lists, and its helper is free for the reads ahead.
    std::shared_ptr<container::pipeline::Abandonable<crypto::SecretBytes>> passwordKey_;
    std::function<crypto::SecretBytes()> derivePasswordKey_;  // when the job's thread waits for it
    std::optional<crypto::SecretBytes> derivedPasswordKey_;   // taken so, before the listing
    crypto::SecretBytes DerivePasswordKeyNow();
    // Takes the key, asking the job's receiver every few hundredths of a
    // second whether the job is still wanted.
    crypto::SecretBytes TakePasswordKey();
    container::SourceTree tree_;
    // Each of the tree's items' entry number, 0 for one left out: the
    // entries themselves are encoded as they are written, not kept.
    std::vector<uint32_t> numberOfItem_;
    // Files whose record is written after the index, with their entries and
    // numbers: compressed streams too long to hold whole.
    std::vector<std::pair<IndexEntry, uint64_t>> deferredRecords_;
    size_t indexBytes_ = 0;  // the entries' share of the index
    container::EncryptDriver driver_;
    std::unique_ptr<container::SourcePrefetcher> prefetcher_;
    std::optional<container::ParallelDeflater> deflater_;  // a compressed job's, for all its files
    bool sealsAhead_ = false;                              // the prefetcher seals what it reads ahead
    SealerBuffers sealerBuffers_;
    // The entries' nonces and nonce prefixes, drawn many at a time.
    crypto::RandomPool nonces_;
    container::BasicProgressInfo<char16_t> progress_;
};

}  // namespace qxv::engine_v3
