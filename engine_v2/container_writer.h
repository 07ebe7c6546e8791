#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/key_wrap.h"
#include "engine_v2/container_format.h"
#include "jobservice/buffered_output.h"
#include "jobservice/engine_interface.h"
#include "jobservice/source_prefetch.h"
#include "jobservice/source_tree.h"
#include "jobservice/temporary_output.h"

namespace QVTRLibV2 {

// Writes one version 2 container from the files and folders of one job.
class ContainerWriter : public qxv::jobservice::BasicContainerWriter<std::u16string> {
public:
    // fixedDataKey: tests only, so that layouts can be compared byte for byte.
    ContainerWriter(const qxv::jobservice::NotifyTarget& target, qxv::jobservice::ThrottleClock& clock,
                    std::optional<Bytes> fixedDataKey = std::nullopt);
    ~ContainerWriter() override;

    void AddInput(const std::u16string& path) override;
    void SetComment(const std::u16string& comment) override;
    bool SetPasswordAndCipher(const qxv::jobservice::EncryptionSettings<std::u16string>& settings) override;
    void SetContainerPath(const std::u16string& path) override;
    void Prepare() override;
    void Write() override;
    void SendEnd(bool success) noexcept override;

private:
    using Output = qxv::jobservice::BufferedOutput;
    struct Item {
        const qxv::jobservice::SourceItem* source;
        DirectoryEntry entry;
    };

    void WriteDirectory(Output& out, uint64_t dataAreaOffset);
    void WriteFilesStored(Output& out);
    void WriteFilesCompressed(Output& out, uint64_t firstDataOffset);
    // Reads exactly the item's recorded size, piece by piece, reporting progress.
    template <typename Consume>
    void ReadSource(const Item& item, uint8_t* buffer, size_t bufferSize, Consume consume);
    void SendItemProgress(int32_t code, const Item* item);
    Bytes RecordsBlock(uint64_t dataAreaOffset, uint64_t dataAreaLength) const;
    uint64_t RecordsLength() const;

    qxv::jobservice::Notifier notifier_;
    std::optional<Bytes> fixedDataKey_;
    std::vector<std::u16string> inputs_;
    std::u16string comment_;
    std::u16string containerPath_;
    qxv::crypto::CipherParameters parameters_;
    bool compressed_ = false;
    Bytes dataKey_;
    std::optional<KeyRecord> passwordKey_;
    std::vector<KeyRecord> userKeys_;

    qxv::jobservice::SourceTree tree_;
    std::vector<Item> items_;
    uint64_t directoryLength_ = 0;
    std::unique_ptr<qxv::jobservice::TemporaryOutput> output_;
    std::unique_ptr<qxv::jobservice::SourcePrefetcher> prefetcher_;

    qxv::jobservice::BasicProgressInfo<char16_t> progress_;
};

}  // namespace QVTRLibV2
