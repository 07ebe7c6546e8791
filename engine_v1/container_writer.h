#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "container/buffered_output.h"
#include "container/encrypt_driver.h"
#include "container/engine_interface.h"
#include "container/source_prefetch.h"
#include "container/source_tree.h"
#include "engine_v1/container_format.h"

namespace QVTRLibV1 {

// Writes one version 1 container from the files and folders of one job.
// Every name must have an exact code page 932 form; that is checked for the
// whole tree before anything is written.
class ContainerWriter : public qxv::container::BasicContainerWriter<std::string> {
public:
    // fixedDataKey: tests only, so that layouts can be compared byte for byte.
    ContainerWriter(const qxv::container::NotifyTarget& target, qxv::container::ThrottleClock& clock,
                    std::optional<qxv::crypto::SecretBytes> fixedDataKey = std::nullopt);
    ~ContainerWriter() override;

    void AddInput(const std::string& path) override;
    void SetComment(const std::string& comment) override;
    bool SetPasswordAndCipher(const qxv::container::EncryptionSettings<std::string>& settings) override;
    void SetContainerPath(const std::string& path) override;
    void Prepare() override;
    void Write() override;
    void SendEnd(bool success) noexcept override;
    qxv::container::JobWarnings Warnings() const override { return driver_.Warnings(); }

private:
    using Output = qxv::container::BufferedOutput;
    using SourceItem = qxv::container::SourceItem;
    // The entry of the tree's item, made when it is needed, never kept.
    DirectoryEntry EntryOf(const SourceItem& source) const;

    uint64_t RecordsLength() const;
    void WriteFile(Output& out, size_t index, const std::u16string& path, Bytes& buffer);

    qxv::container::Notifier notifier_;
    std::optional<qxv::crypto::SecretBytes> fixedDataKey_;
    std::vector<std::u16string> inputs_;
    std::string comment_;
    std::string containerPath_;
    std::u16string containerPathWide_;
    qxv::crypto::SecretBytes dataKey_;
    KeyRecord passwordKey_;

    // The job's, for its stages below: made once, when the settings bring its budget.
    std::unique_ptr<qxv::container::pipeline::Workers> workers_;
    qxv::container::SourceTree tree_;
    uint64_t directorySize_ = 0;
    uint64_t contentSize_ = 0;  // padded contents of all files
    qxv::container::EncryptDriver driver_;
    std::unique_ptr<qxv::container::SourcePrefetcher> prefetcher_;
    qxv::crypto::UCryptor fileCryptor_;  // keyed once, pointed at each file's stream

    qxv::container::ProgressInfo progress_;
};

}  // namespace QVTRLibV1
