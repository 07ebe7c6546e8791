#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "container/buffered_output.h"
#include "crypto/key_wrap.h"
#include "engine_v2/container_format.h"
#include "windows_formats/windows_writer_base.h"

namespace QVTRLibV2 {

// Writes one version 2 container from the files and folders of one job.
class ContainerWriter : public qxv::container::WindowsWriterBase<std::u16string> {
public:
    ContainerWriter(const qxv::container::NotifyTarget& target, qxv::container::ThrottleClock& clock,
                    std::optional<qxv::crypto::SecretBytes> fixedDataKey = std::nullopt);
    ~ContainerWriter() override;

    void AddInput(const std::u16string& path) override;
    void SetComment(const std::u16string& comment) override;
    bool SetPasswordAndCipher(const qxv::container::EncryptionSettings<std::u16string>& settings) override;
    void SetContainerPath(const std::u16string& path) override;
    void Prepare() override;
    void Write() override;

private:
    using Output = qxv::container::BufferedOutput;
    using SourceItem = qxv::container::SourceItem;
    // The entry of the tree's item `index`, its data at dataOffset; an entry
    // is made when it is written, never kept.
    DirectoryEntry EntryOf(size_t index, uint64_t dataOffset) const;

    // firstDataOffset: where the first file's data starts.
    void WriteDirectory(Output& out, uint64_t firstDataOffset);
    void WriteFilesStored(Output& out);
    void WriteFilesCompressed(Output& out);
    // Runs steps(read) on the item's source, which read exactly its recorded
    // size and call read(count) once each piece is consumed: that reports
    // progress. Then closes it and notes what reading it found.
    template <typename Source, typename Steps>
    void ReadSource(Source& source, const std::u16string& path, Steps steps);
    void SendItemProgress(int32_t code, const std::u16string* path);
    Bytes RecordsBlock(uint64_t dataAreaOffset, uint64_t dataAreaLength) const;
    uint64_t RecordsLength() const;

    std::u16string comment_;
    qxv::crypto::CipherParameters parameters_;
    bool compressed_ = false;
    std::optional<KeyRecord> passwordKey_;
    std::vector<KeyRecord> userKeys_;
    std::vector<uint64_t> packedSizes_;  // by the tree's numbers, compressed containers only
    uint64_t directoryLength_ = 0;

    qxv::container::BasicProgressInfo<char16_t> progress_;
};

}  // namespace QVTRLibV2
