#pragma once
#include <optional>
#include <string>

#include "container/buffered_output.h"
#include "engine_v1/container_format.h"
#include "windows_formats/windows_writer_base.h"

namespace QVTRLibV1 {

// Writes one version 1 container from the files and folders of one job.
// Every name must have an exact code page 932 form; that is checked for the
// whole tree before anything is written.
class ContainerWriter : public qxv::container::WindowsWriterBase<std::string> {
public:
    ContainerWriter(const qxv::container::NotifyTarget& target, qxv::container::ThrottleClock& clock,
                    std::optional<qxv::crypto::SecretBytes> fixedDataKey = std::nullopt);
    ~ContainerWriter() override;

    void AddInput(const std::string& path) override;
    void SetComment(const std::string& comment) override;
    bool SetPasswordAndCipher(const qxv::container::EncryptionSettings<std::string>& settings) override;
    void SetContainerPath(const std::string& path) override;
    void Prepare() override;
    void Write() override;

private:
    using Output = qxv::container::BufferedOutput;
    using SourceItem = qxv::container::SourceItem;
    // The entry of the tree's item, made when it is needed, never kept.
    DirectoryEntry EntryOf(const SourceItem& source) const;

    uint64_t RecordsLength() const;
    void WriteFile(Output& out, size_t index, const std::u16string& path, Bytes& buffer);

    std::string comment_;
    std::u16string containerPathWide_;  // containerPath_ is its code page 932 form
    KeyRecord passwordKey_;
    uint64_t directorySize_ = 0;
    uint64_t contentSize_ = 0;           // padded contents of all files
    qxv::crypto::UCryptor fileCryptor_;  // keyed once, pointed at each file's stream

    qxv::container::ProgressInfo progress_;
};

}  // namespace QVTRLibV1
